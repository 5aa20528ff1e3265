/*
 * Models an answer form and holds the rules for it: isSupported checks the form itself, and
 * accepts checks an answer against a supported form. Decoding only fills the structs, so a form
 * outside the limits can exist and callers need isSupported before relying on it. Exactly one of
 * options and fields may be set, matching the kind. Ids tie the two sides together, which is why
 * they must be distinct within a form.
 */
#include "ObligationResponseRequest.h"
#include "InboxRecordSupport.h"

#include <QtCore/QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Lengths are compared with QString::size, which counts UTF-16 code units, so an emoji outside the
// basic plane uses up two. Each limit is inclusive: a value of 2000 units is accepted and one of
// 2001 is refused.
constexpr qsizetype maxPromptLength = 1000;
constexpr qsizetype maxLabelLength = 200;
constexpr qsizetype maxDetailLength = 400;
constexpr qsizetype maxValueLength = 2000;
constexpr qsizetype maxIdentifierLength = 64;

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// An ASCII letter followed by up to 63 ASCII letters, digits, "_" or "-"; written out rather than
// as a regular expression, whose "$" would also accept a trailing newline.
bool isFormIdentifier(const QString &id)
{
    // The empty test has to come before front(), which needs at least one character. It also keeps
    // cbegin() + 1 below within the string.
    if (id.isEmpty() || id.size() > maxIdentifierLength || !isAsciiLetter(id.front()))
        return false;
    return std::all_of(id.cbegin() + 1, id.cend(),
                       [](QChar c) { return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-'; });
}

bool isLabel(const QString &label)
{
    return !label.isEmpty() && label.size() <= maxLabelLength;
}

// A set drops repeats, so a smaller set means a duplicate: "a", "b", "a" gives 2 against 3. The
// comparison is case-sensitive, so "a" and "A" count as distinct.
bool areDistinct(const QStringList &ids)
{
    return QSet<QString>(ids.cbegin(), ids.cend()).size() == ids.size();
}

template<typename T>
QJsonArray encodeRequestList(const QList<T> &list)
{
    return json::fromList(list, [](const T &item) { return item.toJson(); });
}

} // namespace

bool ObligationResponseRequest::Option::operator==(const Option &other) const
{
    return id == other.id && inbox::sameText(label, other.label) && inbox::sameText(detail, other.detail);
}

ObligationResponseRequest::Option ObligationResponseRequest::Option::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    Option option;
    option.id = reader.string(u"id"_s);
    option.label = reader.string(u"label"_s);
    option.detail = reader.optionalString(u"detail"_s);
    return option;
}

QJsonObject ObligationResponseRequest::Option::toJson() const
{
    QJsonObject object{{u"id"_s, id}, {u"label"_s, label}};
    json::insertOptional(object, u"detail"_s, detail);
    return object;
}

bool ObligationResponseRequest::Field::operator==(const Field &other) const
{
    return id == other.id && inbox::sameText(label, other.label) && required == other.required;
}

ObligationResponseRequest::Field ObligationResponseRequest::Field::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    Field field;
    field.id = reader.string(u"id"_s);
    field.label = reader.string(u"label"_s);
    field.required = reader.boolean(u"required"_s);
    return field;
}

QJsonObject ObligationResponseRequest::Field::toJson() const
{
    return QJsonObject{{u"id"_s, id}, {u"label"_s, label}, {u"required"_s, required}};
}

// Each branch checks its own list and collects the ids, so the id rules at the end apply to both
// kinds. An unrecognised kind is refused before that point.
bool ObligationResponseRequest::isSupported() const
{
    if (schemaVersion != 1 || prompt.isEmpty() || prompt.size() > maxPromptLength)
        return false;
    QStringList ids;
    if (kind == u"choice") {
        // The other list must be absent, not just empty. Testing options first also makes the size
        // calls after it valid.
        if (!options || fields || options->size() < 2 || options->size() > 10)
            return false;
        for (const Option &option : *options) {
            if (!isLabel(option.label) || (option.detail && option.detail->size() > maxDetailLength))
                return false;
            ids.append(option.id);
        }
    } else if (kind == u"information") {
        if (!fields || options || fields->isEmpty() || fields->size() > 10)
            return false;
        for (const Field &field : *fields) {
            if (!isLabel(field.label))
                return false;
            ids.append(field.id);
        }
    } else {
        return false;
    }
    return areDistinct(ids) && std::all_of(ids.cbegin(), ids.cend(), isFormIdentifier);
}

bool ObligationResponseRequest::accepts(const ObligationResponse &response) const
{
    // Support is checked first because the code below dereferences options or fields without
    // testing them; isSupported guarantees that the one matching the kind is set.
    if (!isSupported() || response.kind != kind)
        return false;
    if (kind == u"choice") {
        if (response.values || !response.choiceId)
            return false;
        return std::any_of(options->cbegin(), options->cend(),
                           [&](const Option &option) { return option.id == *response.choiceId; });
    }
    // The sizes must match, so an optional field left blank still needs an entry with an empty
    // value. Leaving the entry out makes the whole answer fail.
    if (response.choiceId || !response.values || response.values->size() != fields->size())
        return false;
    const QList<ObligationResponse::Value> &values = *response.values;
    QStringList valueIds;
    for (const ObligationResponse::Value &value : values)
        valueIds.append(value.id);
    if (!areDistinct(valueIds))
        return false;
    // With as many distinct values as fields, finding every field's value also rules out a value
    // for a field the form does not have.
    for (const Field &field : *fields) {
        const auto match = std::find_if(values.cbegin(), values.cend(),
                                        [&](const ObligationResponse::Value &value) { return value.id == field.id; });
        // The end test must precede the dereference. The length is taken before trimming, so
        // surrounding spaces count towards the limit.
        if (match == values.cend() || match->value.size() > maxValueLength)
            return false;
        // Whitespace alone does not fill a required field: "  " is refused here but accepted when
        // the field is optional.
        if (field.required && match->value.trimmed().isEmpty())
            return false;
    }
    return true;
}

// The prompt is compared with inbox::sameText. Options and fields use their own operators in list
// order, so the same options in another order make a different form.
bool ObligationResponseRequest::operator==(const ObligationResponseRequest &other) const
{
    return schemaVersion == other.schemaVersion && kind == other.kind && inbox::sameText(prompt, other.prompt)
        && options == other.options && fields == other.fields;
}

ObligationResponseRequest ObligationResponseRequest::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ObligationResponseRequest request;
    request.schemaVersion = reader.int64(u"schemaVersion"_s);
    request.kind = reader.string(u"kind"_s);
    request.prompt = reader.string(u"prompt"_s);
    request.options = reader.optional(u"options"_s, json::listOf(&Option::fromJson));
    request.fields = reader.optional(u"fields"_s, json::listOf(&Field::fromJson));
    return request;
}

QJsonObject ObligationResponseRequest::toJson() const
{
    QJsonObject object{{u"schemaVersion"_s, schemaVersion}, {u"kind"_s, kind}, {u"prompt"_s, prompt}};
    json::insertOptional(object, u"options"_s, options, encodeRequestList<Option>);
    json::insertOptional(object, u"fields"_s, fields, encodeRequestList<Field>);
    return object;
}

} // namespace halvic
