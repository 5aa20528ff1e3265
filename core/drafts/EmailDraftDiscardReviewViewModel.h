#pragma once

#include "core/drafts/EmailDraftDiscardReview.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace halvic {

class EmailDraftDiscardReviewHost;

/// The sheet in which the user looks at the provider's copy of a draft before it is deleted at
/// the provider. Every text is built here and shown as plain text; the provider draft's HTML
/// body is reduced to plain text (no script-free web view exists yet). Confirming runs once:
/// `confirming` holds from the press until a failure is shown, and while it holds the sheet can
/// be closed only by its own outcome.
class EmailDraftDiscardReviewViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the draft composer with its review")
    Q_PROPERTY(QString senderText READ senderText NOTIFY connectionsChanged)
    Q_PROPERTY(QString toText READ toText CONSTANT)
    Q_PROPERTY(QString ccText READ ccText CONSTANT)
    Q_PROPERTY(QString bccText READ bccText CONSTANT)
    Q_PROPERTY(QString subject READ subject CONSTANT)
    Q_PROPERTY(QString bodyText READ bodyText CONSTANT)
    Q_PROPERTY(QStringList attachmentLines READ attachmentLines CONSTANT)
    Q_PROPERTY(bool confirming READ confirming NOTIFY confirmingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    EmailDraftDiscardReviewViewModel(EmailDraftDiscardReview review, std::shared_ptr<EmailDraftDiscardReviewHost> host,
                                     QObject *parent = nullptr);
    ~EmailDraftDiscardReviewViewModel() override;

    const EmailDraftDiscardReview &review() const { return m_review; }
    /// "From: " and the sending account as the connected accounts name it.
    QString senderText() const;
    QString toText() const;
    /// Empty when there is no copy recipient (the line is left out).
    QString ccText() const;
    QString bccText() const;
    QString subject() const { return m_review.item.subject; }
    QString bodyText() const;
    QStringList attachmentLines() const;
    bool confirming() const { return m_confirming; }
    QString error() const { return m_error.value_or(QString()); }

    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();
    /// The presenter's connected accounts changed; the sender line follows them.
    void connectionsDidChange() { Q_EMIT connectionsChanged(); }

Q_SIGNALS:
    void connectionsChanged();
    void confirmingChanged();
    void errorChanged();
    /// The presenter closes the sheet and forgets the review.
    void dismissRequested();

private:
    void setConfirming(bool confirming);
    void setError(std::optional<QString> error);
    void finish(std::exception_ptr failure);

    EmailDraftDiscardReview m_review;
    std::shared_ptr<EmailDraftDiscardReviewHost> m_host;
    bool m_confirming = false;
    std::optional<QString> m_error;
};

} // namespace halvic
