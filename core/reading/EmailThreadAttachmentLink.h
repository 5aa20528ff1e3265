#pragma once

#include "core/model/EmailAttachmentProjection.h"
#include "core/model/EmailMessageProjection.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>
#include <variant>

// Link clicks inside mail HTML never navigate the web view: one pure decision turns each
// navigation into opening outside the app, opening an attachment card, loading the app's own
// page, or nothing. Safe on any thread.

namespace halvic {

/// The attachment behind an attachment card, with the message that carries it.
struct EmailThreadAttachmentLink
{
    EmailAttachmentProjection attachment;
    EmailMessageProjection message;

    bool operator==(const EmailThreadAttachmentLink &) const = default;
};

/// The scheme of attachment cards; registered with the web engine so that a click on a card
/// reaches the navigation hook instead of failing as an unknown protocol.
inline constexpr char16_t emailAttachmentScheme[] = u"halvic-email-attachment";

class EmailHTMLNavigationDecision
{
public:
    enum class Kind { openExternally, openAttachment, allow, cancel };

    static EmailHTMLNavigationDecision openExternally(QUrl url);
    static EmailHTMLNavigationDecision openAttachment(QString messageID, QString attachmentID);
    static EmailHTMLNavigationDecision allow();
    static EmailHTMLNavigationDecision cancel();

    Kind kind() const { return m_kind; }
    /// The URL to open outside the app: as clicked, except that a mailto link keeps only its
    /// recipients and header fields (see `mailtoURLForHandler`).
    QUrl url() const { return m_url; }
    QString messageID() const { return m_messageID; }
    QString attachmentID() const { return m_attachmentID; }

    bool operator==(const EmailHTMLNavigationDecision &) const = default;

private:
    Kind m_kind = Kind::cancel;
    QUrl m_url;
    QString m_messageID;
    QString m_attachmentID;
};

/// How a navigation started, as the web view reports it.
enum class EmailHTMLNavigationType { linkActivated, formSubmitted, backForward, reload, redirect, typed, other };

/// The card link for one attachment: "halvic-email-attachment://open?messageID=…&attachmentID=…",
/// each value percent-encoded so that any identifier survives the round trip.
QString attachmentLinkURL(const QString &messageID, const QString &attachmentID);

/// Reads a link of the attachment scheme from its text as written. The host must be exactly
/// "open": the text is read before any URL parser lowers the host.
EmailHTMLNavigationDecision parseAttachmentLink(const QString &linkText);

/// The schemes a click may open outside the app: http, https, mailto and tel.
bool isExternalLinkScheme(const QString &lowercasedScheme);

/// A mailto link rebuilt from its recipients and the to, cc, bcc, subject and body fields only,
/// each percent-encoded anew. Mail handlers take other fields (attach, from, in-reply-to…) as
/// orders, so a link in a message could otherwise attach a local file to the reply it opens.
QUrl mailtoURLForHandler(const QUrl &url);

/// The decision for one navigation of a web view that shows mail HTML. Only the load of the
/// view's own page (`ownDocumentURL`, in the main frame) is allowed; every other navigation that
/// is not a click (meta refresh, form posts, redirects, frames, history moves) is cancelled. A
/// click on http, https, mailto or tel opens outside the app, a click on an attachment card
/// opens that attachment, anything else clicked is cancelled. `linkText` is the link as written
/// when the caller has it (the attachment host is compared on it), else the URL's own text.
EmailHTMLNavigationDecision decideHTMLNavigation(const std::optional<QUrl> &url, EmailHTMLNavigationType type,
                                                 const QUrl &ownDocumentURL, bool isMainFrame = true,
                                                 const std::optional<QString> &linkText = std::nullopt);

} // namespace halvic
