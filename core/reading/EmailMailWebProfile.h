#pragma once

#include "core/reading/EmailThreadAttachmentLink.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

// The one web profile that mail and draft HTML is shown with: off the record, nothing stored,
// pages served from memory under an internal scheme (no size limit, unlike data: URLs), and a
// request filter that lets remote images through over https and nothing else from outside.
// Views built on it also switch page scripts, plugins and local file access off
// (EmailMailWebView.qml) and route every navigation through decideHTMLNavigation. The engine's
// half (the filter, the schemes, the profile itself) is in the web library, loaded the first
// time a view asks for the profile (EmailMailWebEngine).

namespace halvic {

/// A navigation decision as the views read it.
class EmailMailNavigation
{
    Q_GADGET
    Q_PROPERTY(bool allow READ allow CONSTANT)
    Q_PROPERTY(bool openAttachment READ openAttachment CONSTANT)
    Q_PROPERTY(QString messageID READ messageID CONSTANT)
    Q_PROPERTY(QString attachmentID READ attachmentID CONSTANT)
    QML_VALUE_TYPE(emailMailNavigation)
public:
    EmailMailNavigation() = default;
    explicit EmailMailNavigation(EmailHTMLNavigationDecision decision)
        : m_decision(std::move(decision))
    {
    }
    bool allow() const { return m_decision.kind() == EmailHTMLNavigationDecision::Kind::allow; }
    bool openAttachment() const { return m_decision.kind() == EmailHTMLNavigationDecision::Kind::openAttachment; }
    QString messageID() const { return m_decision.messageID(); }
    QString attachmentID() const { return m_decision.attachmentID(); }
    const EmailHTMLNavigationDecision &decision() const { return m_decision; }

private:
    EmailHTMLNavigationDecision m_decision;
};

class EmailMailWebProfile : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    /// The web engine's profile object (a WebEngineProfile), typed loosely so that this library
    /// stays free of the web engine; made, with the web library loaded, when first read.
    Q_PROPERTY(QObject *profile READ profile CONSTANT)
public:
    /// The scheme the pages are served under.
    static constexpr char16_t documentScheme[] = u"halvic-email-document";

    static EmailMailWebProfile &shared();
    static EmailMailWebProfile *create(QQmlEngine *, QJSEngine *);
    ~EmailMailWebProfile() override;

    /// Whether `url` names a page of this profile (its scheme and host).
    static bool isDocumentUrl(const QUrl &url);

    QObject *profile();

    /// Serves `html` under a fresh, unguessable URL until it is released.
    Q_INVOKABLE QUrl registerDocument(const QString &html);
    Q_INVOKABLE void releaseDocument(const QUrl &url);
    /// Releases `previous` unless it is `current`.
    Q_INVOKABLE void releaseReplacedDocument(const QUrl &previous, const QUrl &current);
    /// The text of a served page; empty when it was released.
    QString documentHTML(const QUrl &url) const;
    int documentCount() const { return int(m_documents.size()); }

    /// Decides the web view's navigationRequested (`navigationType` is the view's own
    /// enumeration value) and opens web, mail and telephone clicks outside the app.
    Q_INVOKABLE halvic::EmailMailNavigation handleNavigation(const QUrl &url, int navigationType,
                                                             const QUrl &ownDocument, bool isMainFrame);
    /// A new window the page asked for: a click on a target=_blank link is a click, anything
    /// else (scripts, forms) is refused. Opens http, https, mailto and tel outside the app.
    Q_INVOKABLE halvic::EmailMailNavigation handleNewWindow(const QUrl &url, bool userInitiated);

    /// Opens a web, mail or telephone link outside the app; other URLs are refused.
    Q_INVOKABLE bool openExternally(const QUrl &url);
    /// Tests see what would have been opened instead of starting a browser.
    void setExternalOpener(std::function<void(const QUrl &)> opener);

private:
    EmailMailWebProfile();

    QHash<QString, QString> m_documents;
    QPointer<QObject> m_profile;
    std::function<void(const QUrl &)> m_externalOpener;
};

} // namespace halvic
