/*
 * Decodes, encodes and compares a recorded answer, and renders it as text. The record carries its
 * own copy of the form, so displayLines can check the answer with accepts and look up labels
 * without the obligation itself.
 */
#include "MailObligationResponse.h"
#include "InboxRecordSupport.h"

using namespace Qt::StringLiterals;

namespace halvic {

QStringList MailObligationResponse::displayLines() const
{
    // This check must stay first: it ensures that the list matching the kind, and the choice or
    // values read below, are present before they are dereferenced. It also means a choice always
    // finds its option in the loop.
    if (!request.accepts(response))
        return {};
    if (request.kind == u"choice") {
        for (const ObligationResponseRequest::Option &option : *request.options) {
            if (option.id == *response.choiceId)
                return {option.label};
        }
        return {};
    }
    QStringList lines;
    // The outer loop runs over the fields, so lines follow the form's order, not the answer's.
    // Fields Name, Date answered as date "May", name "" give "Name: (empty)", then "Date: May".
    for (const ObligationResponseRequest::Field &field : *request.fields) {
        for (const ObligationResponse::Value &value : *response.values) {
            if (value.id == field.id) {
                lines.append(field.label + u": "_s + (value.value.isEmpty() ? u"(empty)"_s : value.value));
                break;
            }
        }
    }
    return lines;
}

// The title is compared with inbox::sameText, the rest with ==, including the nested form and
// answer through their own operators.
bool MailObligationResponse::operator==(const MailObligationResponse &other) const
{
    return eventId == other.eventId && obligationId == other.obligationId
        && obligationRevision == other.obligationRevision && inbox::sameText(title, other.title)
        && request == other.request && response == other.response && respondedAt == other.respondedAt
        && respondedByUserId == other.respondedByUserId;
}

MailObligationResponse MailObligationResponse::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    MailObligationResponse record;
    record.eventId = reader.optionalString(u"eventId"_s);
    record.obligationId = reader.string(u"obligationId"_s);
    record.obligationRevision = reader.int64(u"obligationRevision"_s);
    record.title = reader.string(u"title"_s);
    record.request = reader.required(u"request"_s, &ObligationResponseRequest::fromJson);
    record.response = reader.required(u"response"_s, &ObligationResponse::fromJson);
    record.respondedAt = reader.int64(u"respondedAt"_s);
    record.respondedByUserId = reader.string(u"respondedByUserId"_s);
    return record;
}

QJsonObject MailObligationResponse::toJson() const
{
    QJsonObject object{
        {u"obligationId"_s, obligationId},
        {u"obligationRevision"_s, obligationRevision},
        {u"title"_s, title},
        {u"request"_s, request.toJson()},
        {u"response"_s, response.toJson()},
        {u"respondedAt"_s, respondedAt},
        {u"respondedByUserId"_s, respondedByUserId},
    };
    json::insertOptional(object, u"eventId"_s, eventId);
    return object;
}

} // namespace halvic
