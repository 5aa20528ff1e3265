/*
 * Checks how a base folder, a product and a list of path components become one content folder,
 * that the folder is really made on disk, and that the result survives JSON. The base comes from a
 * callback, which lets the tests point the resolver at a temporary folder or make the callback
 * throw. Each test starts with a new base, so folders made by one are not seen by the next.
 * Failures are kept apart: an error from the callback arrives as it was thrown, while a folder
 * that cannot be made gives the resolver's own error.
 */
#include "app-core/identity/LocalContentRoot.h"
#include "json/JsonDecodingError.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace halvic;

class TstLocalContentRoot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls a slot of this name before every test function and every data row.
    void init();
    void sanitizesComponents_data();
    void sanitizesComponents();
    void resolvesAndCreatesTheFolderChain();
    void emptyComponentsGiveTheProductFolder();
    void providerErrorPassesThroughUnchanged();
    void fileInTheWayIsUnableToCreateRoot();
    void codingRoundTrips();

private:
    // Owns the base folder; destroying the object removes the folder with its contents.
    std::unique_ptr<QTemporaryDir> m_base;
    LocalContentRootResolver resolver() const
    {
        // Needs init() to have run, since it reads m_base. The path is copied into the callback,
        // so the resolver does not refer back to the test object.
        const QString base = m_base->path();
        return LocalContentRootResolver([base] { return QUrl::fromLocalFile(base); });
    }
};

void TstLocalContentRoot::init()
{
    m_base = std::make_unique<QTemporaryDir>();
    QVERIFY(m_base->isValid());
}

void TstLocalContentRoot::sanitizesComponents_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << u"personal-inbox"_s << u"personal-inbox"_s;
    // Spaces at the ends are dropped, while one between words becomes a dash.
    QTest::newRow("padded with inner space") << u"  Team Inbox  "_s << u"Team-Inbox"_s;
    // A run of refused characters gives a single dash, not one for each.
    QTest::newRow("double slash") << u"a//b"_s << u"a-b"_s;
    // Dots and slashes are refused and the dash they leave at the start is trimmed, so the
    // component cannot climb out of its parent folder.
    QTest::newRow("parent escape") << u"../x"_s << u"x"_s;
    QTest::newRow("underscore") << u"mail_state"_s << u"mail_state"_s;
    // Underscores are kept even at the ends, unlike dashes: this stays as it is, while "--" below
    // falls back to "default".
    QTest::newRow("underscores only") << u"___"_s << u"___"_s;
    QTest::newRow("accented letters") << u"Ünïcödé"_s << u"Ünïcödé"_s;
    // The text is not normalised: the e with a separate accent stays two characters and the
    // composed one stays one.
    QTest::newRow("combining mark") << u"e\u0301t\u00e9"_s << u"e\u0301t\u00e9"_s;
    QTest::newRow("other script digits") << u"日本語٣"_s << u"日本語٣"_s;
    // The emoji is two UTF-16 units but still gives one dash.
    QTest::newRow("emoji and symbols") << u"a😀b:c\\d"_s << u"a-b-c-d"_s;
    QTest::newRow("newline ends") << u"\n\u2028inbox\u2029\r"_s << u"inbox"_s;
    QTest::newRow("empty") << QString() << u"default"_s;
    QTest::newRow("blank") << u"   "_s << u"default"_s;
    // A dash is an allowed character, but trimming leaves nothing here, so the fallback name
    // applies as it does for empty text.
    QTest::newRow("dash") << u"-"_s << u"default"_s;
    QTest::newRow("dashes") << u"--"_s << u"default"_s;
    QTest::newRow("dot") << u"."_s << u"default"_s;
    QTest::newRow("dot dot") << u".."_s << u"default"_s;
    QTest::newRow("slashes") << u"///"_s << u"default"_s;
}

void TstLocalContentRoot::sanitizesComponents()
{
    QFETCH(QString, component);
    QFETCH(QString, expected);
    QCOMPARE(LocalContentRootResolver::sanitizedPathComponent(component), expected);
}

void TstLocalContentRoot::resolvesAndCreatesTheFolderChain()
{
    const auto first =
        resolver().resolveProductContentRoot(HalvicProduct::email, u"personal-inbox"_s, u"mail-content"_s);
    const QString expected = m_base->filePath(u"Halvic/email/personal-inbox/mail-content"_s);
    QCOMPARE(first.product, HalvicProduct::email);
    QCOMPARE(first.rootURL, QUrl::fromLocalFile(expected));
    QVERIFY(QFileInfo(expected).isDir());
    // Mail lives below: the folders are private to the user.
    QCOMPARE(QFileInfo(m_base->filePath(u"Halvic"_s)).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());

    // The second call finds the folders already there and must still succeed, with the same URL
    // from the list form as from the two named components.
    const auto second =
        resolver().resolveSharedContentRoot(HalvicProduct::email, {u"personal-inbox"_s, u"mail-content"_s});
    QCOMPARE(second.rootURL, first.rootURL);

    // Each component is cleaned by itself: "../.." becomes "default" and "a/b" becomes "a-b", so
    // two components stay two levels below the product.
    const auto escaped = resolver().resolveSharedContentRoot(HalvicProduct::vettor, {u"../.."_s, u"a/b"_s});
    QCOMPARE(escaped.rootURL, QUrl::fromLocalFile(m_base->filePath(u"Halvic/vettor/default/a-b"_s)));
}

void TstLocalContentRoot::emptyComponentsGiveTheProductFolder()
{
    // An empty list adds no level, whereas an empty string in the list would be named "default".
    const auto root = resolver().resolveSharedContentRoot(HalvicProduct::delvan, {});
    QCOMPARE(root.rootURL, QUrl::fromLocalFile(m_base->filePath(u"Halvic/delvan"_s)));
    QVERIFY(QFileInfo(root.rootURL.toLocalFile()).isDir());
}

void TstLocalContentRoot::providerErrorPassesThroughUnchanged()
{
    // A type local to this test is unknown to the resolver, so catching it shows that the error
    // was not wrapped in another.
    struct ProviderFailure : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    const LocalContentRootResolver failing([]() -> QUrl { throw ProviderFailure("no base"); });
    QVERIFY_THROWS_EXCEPTION(ProviderFailure, failing.resolveSharedContentRoot(HalvicProduct::email, {u"x"_s}));
}

void TstLocalContentRoot::fileInTheWayIsUnableToCreateRoot()
{
    // The parent is made by hand so that a plain file can take the name of a folder in the middle
    // of the chain; "tenants" then cannot be created below it.
    QVERIFY(QDir(m_base->path()).mkpath(u"Halvic/email"_s));
    QFile blocker(m_base->filePath(u"Halvic/email/mail-state"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        resolver().resolveSharedContentRoot(HalvicProduct::email, {u"mail-state"_s, u"tenants"_s});
        QFAIL("a file stands where the folder should be");
    } catch (const LocalContentRootError &error) {
        QCOMPARE(error.kind(), LocalContentRootError::Kind::unableToCreateRoot);
        // The message names the whole folder asked for, not the file that blocks it.
        const QString path = m_base->filePath(u"Halvic/email/mail-state/tenants"_s);
        QCOMPARE(error.displayMessage(), u"Unable to create the local content root at "_s + path + u"."_s);
    }
}

void TstLocalContentRoot::codingRoundTrips()
{
    const LocalContentRoot root{HalvicProduct::vettor, QUrl::fromLocalFile(u"/tmp/Halvic/vettor"_s)};
    const QJsonObject json = root.toJson();
    QCOMPARE(json.value(u"product"_s).toString(), u"vettor"_s);
    QCOMPARE(json.value(u"rootURL"_s).toString(), u"file:///tmp/Halvic/vettor"_s);
    const auto decoded = LocalContentRoot::fromJson(json);
    QCOMPARE(decoded.product, root.product);
    QCOMPARE(decoded.rootURL, root.rootURL);
    // A missing rootURL is a decoding error, not an empty URL.
    QVERIFY_THROWS_EXCEPTION(JsonDecodingError, LocalContentRoot::fromJson(QJsonObject{{u"product"_s, u"vettor"_s}}));
}

QTEST_GUILESS_MAIN(TstLocalContentRoot)
#include "tst_LocalContentRoot.moc"
