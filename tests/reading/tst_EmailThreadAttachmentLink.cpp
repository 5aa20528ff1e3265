/*
 * Checks what a mail page's navigation leads to: load it, hand it to the system, open an
 * attachment, or cancel it. The decision is made from the URL, the kind of navigation, the view's
 * own page, whether the main frame is meant, and optionally the link as written in the page.
 * Clicks go by the scheme of the link, while other navigations may only load the own page.
 * Attachment links are also built here and sent back through the same decision, and mailto links
 * are reduced to a fixed set of fields before they are handed on. The test slots share only the
 * constant own page URL.
 */
#include "core/reading/EmailThreadAttachmentLink.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

using Kind = EmailHTMLNavigationDecision::Kind;
using Type = EmailHTMLNavigationType;

// Lets the test tables store these enums, since addColumn and QFETCH pass their values through
// QVariant. The macro stands at global scope and before the first use of the types.
Q_DECLARE_METATYPE(EmailHTMLNavigationType)
Q_DECLARE_METATYPE(EmailHTMLNavigationDecision::Kind)

class TstEmailThreadAttachmentLink : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void clicks_data();
    void clicks();
    void nonClickNavigationsOnlyLoadTheOwnPage_data();
    void nonClickNavigationsOnlyLoadTheOwnPage();
    void identifiersSurviveTheRoundTrip_data();
    void identifiersSurviveTheRoundTrip();
    void externalLinkKeepsTheUrlAsClicked();
    void mailtoKeepsOnlyRecipientsAndMessageFields_data();
    void mailtoKeepsOnlyRecipientsAndMessageFields();
    void hostIsComparedOnTheLinkText();
};

// Stands for the page the view itself has loaded. The decision compares against this exact URL, so
// the tests pass it as the own page and also use it as a navigation target.
static const QUrl ownPage(u"halvic-email-document://page/0b1f"_s);

// Each row names a link and the decision for a click on it. The two id columns stay empty unless
// an attachment is opened, so a cancelled attachment link must not hand out a half-read id either.
void TstEmailThreadAttachmentLink::clicks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("messageID");
    QTest::addColumn<QString>("attachmentID");

    QTest::newRow("https") << u"https://example.com/a"_s << Kind::openExternally << QString() << QString();
    QTest::newRow("HTTPS in capitals") << u"HTTPS://example.com/"_s << Kind::openExternally << QString() << QString();
    QTest::newRow("mailto") << u"mailto:a@example.com"_s << Kind::openExternally << QString() << QString();
    QTest::newRow("tel") << u"tel:+15551234"_s << Kind::openExternally << QString() << QString();
    // The query items are found by name, not by position.
    QTest::newRow("attachment, items reversed") << u"halvic-email-attachment://open?attachmentID=a1&messageID=m1"_s
                                                << Kind::openAttachment << u"m1"_s << u"a1"_s;
    // The scheme may be in any case, as for web links. The host is stricter; a later test refuses
    // it in capitals.
    QTest::newRow("attachment scheme in capitals") << u"HALVIC-EMAIL-ATTACHMENT://open?messageID=m1&attachmentID=a1"_s
                                                   << Kind::openAttachment << u"m1"_s << u"a1"_s;
    QTest::newRow("other host") << u"halvic-email-attachment://download?messageID=m1&attachmentID=a1"_s << Kind::cancel
                                << QString() << QString();
    // Both ids must be present and not empty. An empty value, a name without an equals sign and a
    // missing item all cancel the click, so a card is never asked for an attachment with half an
    // address.
    QTest::newRow("empty messageID") << u"halvic-email-attachment://open?messageID=&attachmentID=a1"_s << Kind::cancel
                                     << QString() << QString();
    QTest::newRow("messageID without equals sign")
        << u"halvic-email-attachment://open?messageID&attachmentID=a1"_s << Kind::cancel << QString() << QString();
    QTest::newRow("no attachmentID") << u"halvic-email-attachment://open?messageID=m1"_s << Kind::cancel << QString()
                                     << QString();
    // With messageID=m1 followed by messageID=m2 the result is m1; a repeated item neither
    // replaces the first nor makes the link invalid.
    QTest::newRow("first messageID wins")
        << u"halvic-email-attachment://open?messageID=m1&messageID=m2&attachmentID=a1"_s << Kind::openAttachment
        << u"m1"_s << u"a1"_s;
    QTest::newRow("extra items ignored") << u"halvic-email-attachment://open?x=1&messageID=m1&attachmentID=a1"_s
                                         << Kind::openAttachment << u"m1"_s << u"a1"_s;
    // Parsed alone, "#top" has no scheme, so it matches none of the kinds that may be opened, and
    // the click is cancelled.
    QTest::newRow("fragment only") << u"#top"_s << Kind::cancel << QString() << QString();
    QTest::newRow("file") << u"file:///etc/passwd"_s << Kind::cancel << QString() << QString();
    QTest::newRow("javascript") << u"javascript:alert(1)"_s << Kind::cancel << QString() << QString();
    QTest::newRow("data") << u"data:text/html,<b>x</b>"_s << Kind::cancel << QString() << QString();
    QTest::newRow("ftp") << u"ftp://example.com/f"_s << Kind::cancel << QString() << QString();
    QTest::newRow("about") << u"about:blank"_s << Kind::cancel << QString() << QString();
    // The own page is allowed when the view loads it, but a click that leads to it is cancelled:
    // the kind of navigation counts as well as the URL.
    QTest::newRow("own document scheme") << ownPage.toString() << Kind::cancel << QString() << QString();
}

void TstEmailThreadAttachmentLink::clicks()
{
    QFETCH(QString, link);
    QFETCH(Kind, kind);
    QFETCH(QString, messageID);
    QFETCH(QString, attachmentID);

    const QUrl url(link);
    // The link is passed twice, parsed and as text, because parsing normalises some parts, such as
    // the case of the host.
    const auto decision = decideHTMLNavigation(url, Type::linkActivated, ownPage, true, link);
    QCOMPARE(decision.kind(), kind);
    QCOMPARE(decision.messageID(), messageID);
    QCOMPARE(decision.attachmentID(), attachmentID);
    // A click decides the same from a frame: frames never get to navigate, but a click is the user's.
    QCOMPARE(decideHTMLNavigation(url, Type::linkActivated, ownPage, false, link), decision);
}

// Only two rows are allowed, a plain load and a reload of the own page in the main frame. The same
// URL is cancelled in a frame, as a form post and as a redirect, so matching the own page is
// necessary but not sufficient.
void TstEmailThreadAttachmentLink::nonClickNavigationsOnlyLoadTheOwnPage_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<Type>("type");
    QTest::addColumn<bool>("mainFrame");
    QTest::addColumn<Kind>("kind");

    QTest::newRow("own page load") << ownPage << Type::other << true << Kind::allow;
    QTest::newRow("own page reload") << ownPage << Type::reload << true << Kind::allow;
    QTest::newRow("own page inside a frame") << ownPage << Type::other << false << Kind::cancel;
    QTest::newRow("meta refresh elsewhere")
        << QUrl(u"https://tracker.example/"_s) << Type::other << true << Kind::cancel;
    QTest::newRow("form post") << QUrl(u"https://evil.example/collect"_s) << Type::formSubmitted << true
                               << Kind::cancel;
    QTest::newRow("form post to own page") << ownPage << Type::formSubmitted << true << Kind::cancel;
    QTest::newRow("redirect") << ownPage << Type::redirect << true << Kind::cancel;
    QTest::newRow("history move") << QUrl(u"https://example.com/"_s) << Type::backForward << true << Kind::cancel;
    QTest::newRow("frame load") << QUrl(u"https://ads.example/"_s) << Type::other << false << Kind::cancel;
    QTest::newRow("data page") << QUrl(u"data:text/html,hi"_s) << Type::other << true << Kind::cancel;
}

void TstEmailThreadAttachmentLink::nonClickNavigationsOnlyLoadTheOwnPage()
{
    QFETCH(QUrl, url);
    QFETCH(Type, type);
    QFETCH(bool, mainFrame);
    QFETCH(Kind, kind);
    // No link text is given here, as there is no clicked link behind these navigations.
    QCOMPARE(decideHTMLNavigation(url, type, ownPage, mainFrame).kind(), kind);
    // A view that has no page of its own yet allows nothing.
    QCOMPARE(decideHTMLNavigation(url, type, QUrl(), mainFrame).kind(), Kind::cancel);
}

// The ids hold characters that have a meaning in a URL. Left unescaped, "m&attachmentID=x" would
// end the message id at "m" and start an attachment id of "x".
void TstEmailThreadAttachmentLink::identifiersSurviveTheRoundTrip_data()
{
    QTest::addColumn<QString>("messageID");
    QTest::addColumn<QString>("attachmentID");

    QTest::newRow("plain") << u"m1"_s << u"a1"_s;
    // The id contains the three characters %20 literally. Its percent sign must be escaped as
    // well, or the id would come back with a space in their place.
    QTest::newRow("hash, percent, space") << u"m#1 %20"_s << u"a 1#%"_s;
    QTest::newRow("query separators") << u"m&attachmentID=x"_s << u"a=b&c+d"_s;
    QTest::newRow("non-ASCII") << u"Grüße-✉"_s << u"添付"_s;
    QTest::newRow("slashes and question marks") << u"INBOX/42?x"_s << u"part/1.2"_s;
}

void TstEmailThreadAttachmentLink::identifiersSurviveTheRoundTrip()
{
    QFETCH(QString, messageID);
    QFETCH(QString, attachmentID);
    const QString link = attachmentLinkURL(messageID, attachmentID);
    // Fixes the start of the link, with the message id as the first item; what follows depends on
    // how the id is escaped.
    QVERIFY(link.startsWith(u"halvic-email-attachment://open?messageID="_s));
    // Through the URL the web view hands back as well as through the text.
    for (const auto &decision : {decideHTMLNavigation(QUrl(link), Type::linkActivated, ownPage, true),
                                 decideHTMLNavigation(QUrl(link), Type::linkActivated, ownPage, true, link)}) {
        QCOMPARE(decision.kind(), Kind::openAttachment);
        QCOMPARE(decision.messageID(), messageID);
        QCOMPARE(decision.attachmentID(), attachmentID);
    }
    // Ids without special characters are written unchanged, so the full link can be compared as
    // text.
    QCOMPARE(attachmentLinkURL(u"m1"_s, u"a1"_s), u"halvic-email-attachment://open?messageID=m1&attachmentID=a1"_s);
}

void TstEmailThreadAttachmentLink::externalLinkKeepsTheUrlAsClicked()
{
    // QUrl lowers scheme and host while parsing, so the comparison below is between normalised
    // URLs. It still fails if path, query or fragment is lost or altered on the way.
    const QUrl url(u"HTTPS://Example.com/Path?q=1#f"_s);
    const auto decision = decideHTMLNavigation(url, Type::linkActivated, ownPage);
    QCOMPARE(decision.kind(), Kind::openExternally);
    QCOMPARE(decision.url(), url);
}

// Each row pairs a clicked mailto link with the one that may be opened. Kept are to, cc, bcc,
// subject and body, in their original order; other fields are dropped together with their values.
void TstEmailThreadAttachmentLink::mailtoKeepsOnlyRecipientsAndMessageFields_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("opened");

    QTest::newRow("plain address") << u"mailto:ann@example.com"_s << u"mailto:ann@example.com"_s;
    QTest::newRow("attach goes") << u"mailto:a@b?attach=/home/user/.ssh/id_rsa"_s << u"mailto:a@b"_s;
    // Names are compared after decoding and without regard to case: %61 is "a", so %61ttachment is
    // read as "attachment" and goes, as ATTACH does. The kept fields on either side close up with
    // a single separator.
    QTest::newRow("attach in any case and spelling, between kept fields")
        << u"MAILTO:a@b?subject=Hi&ATTACH=/etc/passwd&%61ttachment=x&body=see"_s << u"mailto:a@b?subject=Hi&body=see"_s;
    // Field names come out in lower case and an @ inside a field value becomes %40, while the
    // address part before the question mark keeps its @ and its comma.
    QTest::newRow("every kept field, names lowered")
        << u"mailto:a@b,c@d?To=e@f&cc=g@h&BCC=i@j&subject=S&body=B"_s
        << u"mailto:a@b,c@d?to=e%40f&cc=g%40h&bcc=i%40j&subject=S&body=B"_s;
    QTest::newRow("other header fields go")
        << u"mailto:a@b?from=boss@example.com&in-reply-to=%3Cx%3E&X-Mailer=y&body=ok"_s << u"mailto:a@b?body=ok"_s;
    // Decoded, the subject reads "a&attach=/etc/passwd". If %26 and %3D were written back as plain
    // characters, that one value would split and create the very field that is dropped elsewhere.
    QTest::newRow("encoded separators stay encoded")
        << u"mailto:a@b?subject=a%26attach%3D%2Fetc%2Fpasswd&body=1%2B1%20%3D%202%0D%0Ax"_s
        << u"mailto:a@b?subject=a%26attach%3D%2Fetc%2Fpasswd&body=1%2B1%20%3D%202%0D%0Ax"_s;
    // An encoded question mark belongs to the address. Decoding it would turn the rest of the
    // address into a query.
    QTest::newRow("encoded question mark in the address cannot start fields")
        << u"mailto:a@b%3Fattach=%2Fetc%2Fpasswd"_s << u"mailto:a@b%3Fattach=%2Fetc%2Fpasswd"_s;
    // A field without an equals sign is kept with an empty value and gains the sign: "body"
    // becomes "body=".
    QTest::newRow("non-ASCII and a field without value")
        << u"mailto:j%C3%B6rg@example.com?subject=Gr%C3%BC%C3%9Fe&body"_s
        << u"mailto:j%C3%B6rg@example.com?subject=Gr%C3%BC%C3%9Fe&body="_s;
    QTest::newRow("fragment goes") << u"mailto:a@b?body=x#attach=y"_s << u"mailto:a@b?body=x"_s;
    // When no field is left the question mark goes too, which leaves the bare scheme.
    QTest::newRow("only unknown fields") << u"mailto:?attach=x&attach=y"_s << u"mailto:"_s;
}

void TstEmailThreadAttachmentLink::mailtoKeepsOnlyRecipientsAndMessageFields()
{
    QFETCH(QString, link);
    QFETCH(QString, opened);
    const auto decision = decideHTMLNavigation(QUrl(link), Type::linkActivated, ownPage, true, link);
    QCOMPARE(decision.kind(), Kind::openExternally);
    // The fully encoded form is compared because the default text form of a QUrl decodes some
    // escapes, which would hide the differences these rows are about.
    QCOMPARE(decision.url().toString(QUrl::FullyEncoded), opened);
    // What the handler is given is already clean: rebuilding it changes nothing.
    QCOMPARE(mailtoURLForHandler(decision.url()), decision.url());
}

void TstEmailThreadAttachmentLink::hostIsComparedOnTheLinkText()
{
    // URL parsing lowers the host; the link text keeps "OPEN", which names no card.
    const QString link = u"halvic-email-attachment://OPEN?messageID=m1&attachmentID=a1"_s;
    // Shows that the parsed URL alone could not tell the two spellings apart; the cancel below
    // must therefore come from the text passed beside it.
    QCOMPARE(QUrl(link).host(), u"open"_s);
    QCOMPARE(decideHTMLNavigation(QUrl(link), Type::linkActivated, ownPage, true, link).kind(), Kind::cancel);
    // The parser gives the same answer when called directly. The next link has no "//", so "open"
    // is a path and not a host, and it is refused as well.
    QCOMPARE(parseAttachmentLink(link).kind(), Kind::cancel);
    QCOMPARE(parseAttachmentLink(u"halvic-email-attachment:open?messageID=m1&attachmentID=a1"_s).kind(), Kind::cancel);
}

// The decisions work on strings and QUrl values alone, so no GUI application is created and no web
// view is needed.
QTEST_GUILESS_MAIN(TstEmailThreadAttachmentLink)
#include "tst_EmailThreadAttachmentLink.moc"
