/*
 * Holds the input of one response form and turns it into an answer. choose and setValue edit the
 * input, response builds the answer from it, and submit fixes that answer in m_pending and emits
 * it. From then on edits are ignored and response returns the fixed answer.
 */
#include "InboxObligationResponseFormState.h"

#include <QtCore/QVariantMap>

namespace halvic {

InboxObligationResponseFormState::InboxObligationResponseFormState(ObligationResponseRequest request, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
{
}

// hasDetail lets a view tell a missing detail from an empty one, since both give "" as the detail.
QVariantList InboxObligationResponseFormState::options() const
{
    QVariantList list;
    for (const ObligationResponseRequest::Option &option :
         m_request.options.value_or(QList<ObligationResponseRequest::Option>{})) {
        list.append(QVariantMap{{QStringLiteral("id"), option.id},
                                {QStringLiteral("label"), option.label},
                                {QStringLiteral("detail"), option.detail.value_or(QString())},
                                {QStringLiteral("hasDetail"), option.detail.has_value()},
                                {QStringLiteral("selected"), m_choice == option.id}});
    }
    return list;
}

QVariantList InboxObligationResponseFormState::fields() const
{
    QVariantList list;
    for (const ObligationResponseRequest::Field &field :
         m_request.fields.value_or(QList<ObligationResponseRequest::Field>{})) {
        list.append(QVariantMap{
            {QStringLiteral("id"), field.id},
            {QStringLiteral("label"),
             QString(field.label + (field.required ? QStringLiteral(" (required)") : QStringLiteral(" (optional)")))},
            {QStringLiteral("placeholder"), field.label}});
    }
    return list;
}

ObligationResponse InboxObligationResponseFormState::response() const
{
    if (m_pending)
        return *m_pending;
    if (isChoice())
        return ObligationResponse::choice(m_choice);
    QList<ObligationResponse::Value> values;
    // Goes through the request's fields rather than the typed values, so untouched fields are
    // included: with " yes " typed into a and nothing into b, the values are a "yes" and b "".
    for (const ObligationResponseRequest::Field &field :
         m_request.fields.value_or(QList<ObligationResponseRequest::Field>{}))
        values.append({field.id, m_values.value(field.id).trimmed()});
    return ObligationResponse::information(values);
}

void InboxObligationResponseFormState::choose(const QString &optionId)
{
    // Choosing the same option again emits nothing, so the views bound to `changed` are not
    // refreshed needlessly.
    if (m_pending || m_choice == optionId)
        return;
    m_choice = optionId;
    Q_EMIT changed();
}

void InboxObligationResponseFormState::setValue(const QString &fieldId, const QString &text)
{
    // An untouched field reads as empty, so setting it to "" counts as no change. Text is stored
    // as typed and trimmed only in response.
    if (m_pending || m_values.value(fieldId) == text)
        return;
    m_values.insert(fieldId, text);
    Q_EMIT changed();
}

// Once an answer is pending, a further call emits `submitted` again with that same answer, but not
// `changed`.
void InboxObligationResponseFormState::submit()
{
    const ObligationResponse answer = response();
    if (!m_request.accepts(answer))
        return;
    const bool wasPending = m_pending.has_value();
    // Set before `changed` is emitted, so listeners that read isPending or response already see
    // the fixed answer.
    m_pending = answer;
    if (!wasPending)
        Q_EMIT changed();
    Q_EMIT submitted(answer);
}

} // namespace halvic
