#pragma once

#include "cloud/inbox-records/ObligationResponseRequest.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace halvic {

/// What one answer form holds while the user fills it in: the chosen option, the typed texts and,
/// once sent, the answer that stays fixed until the request changes. The list that shows the
/// request keeps it per request revision, so scrolling the card away keeps what was typed.
class InboxObligationResponseFormState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Kept by the Overview's rows for each request revision")
    Q_PROPERTY(QString prompt READ prompt CONSTANT)
    Q_PROPERTY(bool isChoice READ isChoice CONSTANT)
    /// One map per option: id, label, detail ("" when none), hasDetail, selected.
    Q_PROPERTY(QVariantList options READ options NOTIFY changed)
    /// One map per field: id, label ("Label (required)"), placeholder. What was typed is `value`:
    /// the list stays the same while the user types, so its views are not made again.
    Q_PROPERTY(QVariantList fields READ fields CONSTANT)
    /// An answer was sent and is now fixed.
    Q_PROPERTY(bool isPending READ isPending NOTIFY changed)
    /// The answer as it stands would be accepted by the request.
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)

public:
    explicit InboxObligationResponseFormState(ObligationResponseRequest request, QObject *parent = nullptr);

    QString prompt() const { return m_request.prompt; }
    bool isChoice() const { return m_request.kind == u"choice"; }
    QVariantList options() const;
    QVariantList fields() const;
    bool isPending() const { return m_pending.has_value(); }
    bool canSubmit() const { return m_request.accepts(response()); }

    /// The answer Submit sends: the fixed one once sent; else the choice, or every field's text
    /// trimmed, in the form's order, untouched fields empty.
    ObligationResponse response() const;

    /// The text typed into a field so far.
    Q_INVOKABLE QString value(const QString &fieldId) const { return m_values.value(fieldId); }
    Q_INVOKABLE void choose(const QString &optionId);
    Q_INVOKABLE void setValue(const QString &fieldId, const QString &text);
    /// Fixes the answer and hands it to `submitted`; nothing while it would not be accepted.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void changed();
    void submitted(const halvic::ObligationResponse &response);

private:
    ObligationResponseRequest m_request;
    QString m_choice;
    QHash<QString, QString> m_values;
    std::optional<ObligationResponse> m_pending;
};

} // namespace halvic
