/*
 * Checks how a mail sync failure is worded and offered for repair, and how the sign-in views get
 * their colours. The table-driven tests pass error messages through the text rewrite and build
 * reconnect issues, then compare identifier, action title and accessibility label. The palette
 * test follows colours from a palette through the derived colour set into a theme object and
 * counts its change signals. The last test loads a small QML probe to prove that QML and C++ reach
 * the same shared objects. There is no common fixture: each test builds its own local values.
 */
#include "app-core/theme/HalvicEnvironment.h"
#include "core/session/EmailCloudSignInTheme.h"
#include "core/session/EmailReconnectIssue.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;

class tst_EmailReconnectAndTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void displayedText_data();
    void displayedText();
    void issue_data();
    void issue();
    void kindRawValues();
    void signInColorsFollowThePalette();
    void viewsReadTheSharedSingletons();
};

// Qt Test runs this before displayedText() and repeats that test once per row. Column names and
// types must match the QFETCH lines there, or the fetch aborts.
void tst_EmailReconnectAndTheme::displayedText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("token acquisition, any case") << u"Outlook: TOKEN Acquisition Failed for a1"_s << true;
    QTest::newRow("invalid_grant") << u"provider said invalid_grant"_s << true;
    // The provider name counts only together with "token": this row is rewritten, while the next
    // one, which names the provider without a token, must pass through.
    QTest::newRow("microsoft and token") << u"Microsoft refresh token expired"_s << true;
    QTest::newRow("microsoft alone") << u"Microsoft is slow today"_s << false;
    QTest::newRow("unrelated") << u"Sync failed"_s << false;
}

void tst_EmailReconnectAndTheme::displayedText()
{
    QFETCH(QString, message);
    QFETCH(bool, rewritten);
    // A message that is not recognised must come back unchanged, so "Sync failed" is expected as
    // "Sync failed".
    QCOMPARE(EmailReconnectText::displayedText(message),
             rewritten ? u"Outlook disconnected - inbox may be incomplete"_s : message);
}

// The id column does double duty: it is the expected identifier, and its ending tells issue()
// whether to attach an account.
void tst_EmailReconnectAndTheme::issue_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("accountEmail");
    QTest::addColumn<QString>("accountName");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");

    QTest::newRow("gmail account") << u"accountReconnect"_s << u"a@example.com"_s << QString() << QString()
                                   << u"accountReconnect:gmail:a1"_s << u"Reconnect a@example.com"_s;
    QTest::newRow("named account") << u"accountReconnect"_s << QString() << u"Work"_s << QString()
                                   << u"accountReconnect:gmail:a1"_s << u"Reconnect Work"_s;
    // With neither address nor name, the title falls back to the account's own id, giving
    // "Reconnect a1".
    QTest::newRow("bare account") << u"accountReconnect"_s << QString() << QString() << QString()
                                  << u"accountReconnect:gmail:a1"_s << u"Reconnect a1"_s;
    // For this kind the account still shapes the identifier, but the title stays "Open
    // Connections" whatever the account is called.
    QTest::newRow("settings with account") << u"connectionSettings"_s << u"a@example.com"_s << QString() << QString()
                                           << u"connectionSettings:gmail:a1"_s << u"Open Connections"_s;
    // Without an account the provider takes its place: the raw value "imap" goes into the
    // identifier, and its display form "IMAP" into the title.
    QTest::newRow("imap provider") << u"accountReconnect"_s << QString() << QString() << u"imap"_s
                                   << u"accountReconnect:imap"_s << u"Reconnect IMAP"_s;
    QTest::newRow("outlook provider") << u"accountReconnect"_s << QString() << QString() << u"outlook"_s
                                      << u"accountReconnect:outlook"_s << u"Reconnect Outlook"_s;
    // With neither account nor provider, the identifier ends in the fixed word "connections", so
    // it is never left with an empty last part.
    QTest::newRow("nothing known") << u"accountReconnect"_s << QString() << QString() << QString()
                                   << u"accountReconnect:connections"_s << u"Reconnect account"_s;
    QTest::newRow("settings alone") << u"connectionSettings"_s << QString() << QString() << QString()
                                    << u"connectionSettings:connections"_s << u"Open Connections"_s;
}

void tst_EmailReconnectAndTheme::issue()
{
    QFETCH(QString, kind);
    QFETCH(QString, accountEmail);
    QFETCH(QString, accountName);
    QFETCH(QString, provider);
    QFETCH(QString, id);
    QFETCH(QString, title);
    EmailReconnectIssue issue;
    issue.message = u"Token acquisition failed"_s;
    // fromRaw returns an optional that is dereferenced unchecked here, so the kind column must
    // hold an exact raw value.
    issue.kind = *fromRaw<EmailReconnectIssue::Kind>(kind);
    // The rows whose identifier names account a1 carry that account.
    const bool withAccount = id.endsWith(u":a1");
    if (withAccount) {
        EmailBackendAccount account;
        account.id = u"a1"_s;
        account.provider = MailProvider::gmail;
        account.email = accountEmail;
        // An empty column leaves the name at its default instead of storing an empty string.
        if (!accountName.isEmpty())
            account.name = accountName;
        issue.account = account;
    }
    if (!provider.isEmpty())
        issue.provider = fromRaw<MailProvider>(provider);
    QCOMPARE(issue.id(), id);
    QCOMPARE(issue.actionTitle(), title);
    QCOMPARE(issue.accessibilityLabel(), u"Token acquisition failed "_s + title);
}

void tst_EmailReconnectAndTheme::kindRawValues()
{
    QCOMPARE(toRaw(EmailReconnectIssue::Kind::accountReconnect), u"accountReconnect"_s);
    QCOMPARE(fromRaw<EmailReconnectIssue::Kind>(u"connectionSettings"_s),
             EmailReconnectIssue::Kind::connectionSettings);
    // Matching is case sensitive: one capital letter turns a known value into no value.
    QCOMPARE(fromRaw<EmailReconnectIssue::Kind>(u"ConnectionSettings"_s), std::nullopt);
}

// The palette colours all differ, so a role that takes its colour from the wrong palette entry
// fails its comparison.
void tst_EmailReconnectAndTheme::signInColorsFollowThePalette()
{
    HalvicPaletteColors palette;
    palette.accent = QColor(u"#112233"_s);
    palette.raised = QColor(u"#fefefe"_s);
    palette.background = QColor(u"#ffffff"_s);
    palette.textPrimary = QColor(u"#101010"_s);
    palette.textSecondary = QColor(u"#555555"_s);
    palette.onAccent = QColor(u"#eeeeee"_s);
    palette.neutralInk = QColor(u"#222222"_s);
    palette.floating = QColor(u"#f0f0f0"_s);
    palette.danger = QColor(u"#aa0000"_s);
    palette.borderWidth = 1;

    EmailCloudSignInThemeColors thin = EmailCloudSignInThemeColors::from(palette);
    QCOMPARE(thin.primary, palette.accent);
    QCOMPARE(thin.ring, palette.accent);
    QCOMPARE(thin.background, palette.raised);
    QCOMPARE(thin.inputBackground, palette.background);
    QCOMPARE(thin.mutedForeground, palette.textSecondary);
    QCOMPARE(thin.primaryForeground, palette.onAccent);
    QCOMPARE(thin.muted, palette.floating);
    QCOMPARE(thin.border, palette.neutralInk);
    QCOMPARE(thin.shadow, QColor(Qt::black));
    // At border width 1 these four roles stay unset in the colour set itself. Filling them in is
    // left to the theme object, checked further down.
    QCOMPARE(thin.switchTint, std::nullopt);
    QCOMPARE(thin.secondaryButtonForeground, std::nullopt);
    QCOMPARE(thin.buttonBorder, std::nullopt);
    QCOMPARE(thin.inputBorder, std::nullopt);

    // A width of 2 is enough to give buttons and inputs an explicit border in the ink colour,
    // where a width of 1 gave none.
    palette.borderWidth = 2;
    const EmailCloudSignInThemeColors heavy = EmailCloudSignInThemeColors::from(palette);
    QCOMPARE(heavy.buttonBorder, palette.neutralInk);
    QCOMPARE(heavy.inputBorder, palette.neutralInk);

    // One theme object: new colours reach every view holding it, and unset roles are derived.
    EmailCloudSignInTheme theme(nullptr);
    // The spy must be attached before the first setColors, because it records only signals sent
    // after its creation.
    QSignalSpy changed(&theme, &EmailCloudSignInTheme::colorsChanged);
    theme.setColors(thin);
    QVERIFY(theme.buttonBorder().isValid());
    QCOMPARE(theme.secondaryButtonForeground(), palette.textPrimary);
    theme.setColors(heavy);
    // Setting equal colours again must stay silent: thin gives one signal, heavy a second, and
    // this repeat none, hence the count of 2.
    theme.setColors(heavy);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(theme.inputBorder(), palette.neutralInk);
    QCOMPARE(EmailCloudSignInTheme::cornerRadius(), 8.0);
}

void tst_EmailReconnectAndTheme::viewsReadTheSharedSingletons()
{
    // QML makes a singleton type with a default constructor itself and never asks create(): the
    // sign-in views then read a theme without colours, drawn as one black panel.
    QQmlEngine engine;
    // Lets the engine find the two Halvic modules among the compiled-in resources.
    engine.addImportPath(u"qrc:/"_s);
    QQmlComponent component(&engine);
    component.setData("import QtQml\nimport Halvic.AppCore\nimport Halvic.Email\nQtObject {\n"
                      "    property var theme: EmailCloudSignInTheme\n"
                      "    property var environment: HalvicEnvironment\n"
                      "    property var background: EmailCloudSignInTheme.background\n}\n",
                      QUrl(u"qrc:/probe.qml"_s));
    // The caller owns what create() returns. Declared after the engine and component, the probe is
    // destroyed before them.
    std::unique_ptr<QObject> probe(component.create());
    QVERIFY2(probe, qPrintable(component.errorString()));
    // Compares addresses, not colours, so a second theme instance made by the engine fails even if
    // it looks the same.
    QCOMPARE(probe->property("theme").value<QObject *>(), &EmailCloudSignInTheme::shared());
    const QColor background = probe->property("background").value<QColor>();
    QVERIFY(background.isValid());
    QCOMPARE(background, EmailCloudSignInTheme::shared().background());
    // The update notice and the list density are set on the shared environment.
    QCOMPARE(probe->property("environment").value<QObject *>(), &HalvicEnvironment::shared());
}

// Runs under QCoreApplication, without a window system. That is enough here because the probe is a
// plain QtObject and QColor is only a value.
QTEST_GUILESS_MAIN(tst_EmailReconnectAndTheme)
#include "tst_EmailReconnectAndTheme.moc"
