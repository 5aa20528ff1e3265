#pragma once

#include "core/commands/EmailMailCommandEntry.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailDraftWorkItem.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// What the composer's fields hold: the recipient texts as typed and the edited bodies.
struct EmailComposerFields
{
    QString to;
    QString cc;
    QString bcc;
    QString subject;
    QString plainText;
    std::optional<QString> htmlBody;

    /// The fields of an opened draft: each recipient list joined with ", ".
    static EmailComposerFields of(const EmailDraftWorkItem &draft);
    bool operator==(const EmailComposerFields &) const = default;
};

/// The composer's decisions as pure functions of the draft, its send entry and the fields, so
/// that the view only places what they say.
struct EmailDraftComposerRules
{
    /// The status shown next to Save Draft.
    enum class CompactSendStatus { none, savedLocally, sending, unconfirmed, accepted, failed };
    /// Which colour of the design tokens a banner icon takes.
    enum class BannerTone { watch, success };

    /// A recipient field's addresses (separators outside quoted names split them).
    static QStringList parsedRecipients(const QString &text);
    /// Whether a recipient as typed is an address a message can go to: "someone@example.com", or
    /// a name followed by the address in angle brackets.
    static bool isAddress(const QString &recipient);
    /// The recipients of a field's text that are no address, in the order typed.
    static QStringList nonAddresses(const QString &text);
    /// The sentence that stops a send to `nonAddresses`; empty when there are none.
    static QString nonAddressText(const QStringList &nonAddresses);
    /// The question asked before a send whose subject or body is empty; empty when both have text.
    static QString emptyPartsQuestion(const QString &subject, const QString &plainText);
    /// Whether the fields differ from the stored draft; recipients compare as parsed lists.
    static bool hasUnsavedChanges(const EmailComposerFields &fields, const EmailDraftWorkItem &draft);

    /// The compose window's title: the trimmed subject, else the kind's title.
    static QString windowTitle(const EmailDraftWorkItem &draft);
    static QString kindTitle(EmailCompositionKind kind);

    /// Send is disabled while the draft is locked, the journal blocks it, its account is not a
    /// connected one, or it needs an approval of exactly its current content.
    static bool isSendDisabled(const EmailDraftWorkItem &draft, bool blockedByLastAttempt,
                               const QList<EmailBackendAccount> &connectedAccounts, bool hasUnsavedChanges);
    static QString sendToolTip(const EmailDraftWorkItem &draft);
    static bool showsApprovalButtons(const EmailDraftWorkItem &draft, const std::optional<EmailMailCommandEntry> &entry,
                                     bool hasUnsavedChanges);
    static bool showsApprovalBanner(const EmailDraftWorkItem &draft, const std::optional<EmailMailCommandEntry> &entry);
    static bool showsErrorLine(const EmailDraftWorkItem &draft, const std::optional<EmailMailCommandEntry> &entry);
    static CompactSendStatus compactSendStatus(const EmailDraftWorkItem &draft,
                                               const std::optional<EmailMailCommandEntry> &entry);
    static QString approvalStatusMessage(EmailDraftStatus status);
    static QString approvalStatusSymbol(EmailDraftStatus status);
    static BannerTone approvalStatusTone(EmailDraftStatus status);

    /// The entry-less "Check send status" button: a sending or unconfirmed draft whose entry
    /// is not loaded yet.
    static bool showsEntrylessStatusCheck(const EmailDraftWorkItem &draft,
                                          const std::optional<EmailMailCommandEntry> &entry);
    static bool showsPrepareRetry(const EmailDraftWorkItem &draft, const EmailMailCommandEntry &entry);
    static bool showsRetryReady(const EmailDraftWorkItem &draft, bool blockedByLastAttempt);
    /// The warning about another recorded attempt; empty without one.
    static QString relatedSendText(const EmailMailCommandEntry &entry);
};

} // namespace halvic
