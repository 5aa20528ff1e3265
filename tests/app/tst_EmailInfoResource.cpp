/*
 * Checks the JSON information resource from both ends: the copy the build has already written, and
 * copies made on demand by running the same CMake script with chosen settings. Each data row
 * passes its settings to generate(), which returns the parsed object. The test then checks the
 * versions and the absent keys, and hands the object to the cloud configuration as a Bundle to see
 * which base URL comes out.
 */
#include "cloud/context/HalvicCloudConfiguration.h"
#include "foundation/Bundle.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

// The application's information resource, as the build writes it from its settings.
class TstEmailInfoResource : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void thisBuildWritesOnlySettingsThatAreSet();
    void settingsReachTheirReaders_data();
    void settingsReachTheirReaders();

private:
    // Runs the build's own writer with `settings` (name=value) and reads what it wrote.
    static QJsonObject generate(const QStringList &settings);
};

QJsonObject TstEmailInfoResource::generate(const QStringList &settings)
{
    // Removed with its contents on return, so the file is read in full before then.
    QTemporaryDir dir;
    const QString output = dir.filePath(u"Info.json"_s);
    QStringList arguments{u"-DHALVIC_INFO_OUTPUT="_s + output, u"-DHALVIC_INFO_VERSION=2.3.1"_s};
    for (const QString &setting : settings)
        arguments << u"-D"_s + setting;
    // CMake defines only the -D variables that come before -P, so the script has to be the last
    // argument.
    arguments << u"-P"_s << QStringLiteral(HALVIC_INFO_SCRIPT);
    QProcess cmake;
    cmake.start(QStringLiteral(HALVIC_CMAKE_COMMAND), arguments);
    // Also true when cmake cannot start or runs past 60 seconds. QVERIFY needs a function
    // returning void, so failure here aborts the whole program.
    if (!cmake.waitForFinished(60000) || cmake.exitCode() != 0)
        qFatal("the writer of the information resource failed: %s", cmake.readAllStandardError().constData());
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the writer of the information resource wrote nothing");
    // Malformed JSON yields an empty object, which the caller's version comparison then rejects.
    return QJsonDocument::fromJson(file.readAll()).object();
}

void TstEmailInfoResource::thisBuildWritesOnlySettingsThatAreSet()
{
    QFile file(QStringLiteral(HALVIC_BUILT_INFO));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
    // Without this, an unparsable or empty file would pass the loop below unchecked.
    QVERIFY(!info.isEmpty());
    for (auto it = info.begin(); it != info.end(); ++it) {
        QVERIFY2(it->isString(), qPrintable(it.key()));
        QVERIFY2(!it->toString().isEmpty(), qPrintable(it.key() + u" is written empty"_s));
    }
    QCOMPARE(info.value(u"CFBundleVersion"_s).toString(), QStringLiteral(HALVIC_BUILD_NUMBER_SETTING));
}

void TstEmailInfoResource::settingsReachTheirReaders_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("baseURL");
    QTest::addColumn<QString>("build");
    QTest::addColumn<QStringList>("absentKeys");

    const QString production = HalvicCloudConfiguration::defaultProductionBaseURL().toString();
    QTest::newRow("nothing set") << QStringList{u"HALVIC_BUILD_NUMBER=1"_s} << production << u"1"_s
                                 << QStringList{u"HALVIC_EMAIL_BASE_URL"_s, u"HALVIC_EMAIL_CLOUD_BASE_URL"_s,
                                                u"HALVIC_KEYCHAIN_ACCESS_GROUP"_s, u"HALVIC_RELEASE_MANIFEST_URL"_s};
    QTest::newRow("second cloud key") << QStringList{u"HALVIC_EMAIL_BASE_URL="_s,
                                                     u"HALVIC_EMAIL_CLOUD_BASE_URL=https://two.example/api"_s,
                                                     u"HALVIC_BUILD_NUMBER=57"_s}
                                      << u"https://two.example/api"_s << u"57"_s
                                      << QStringList{u"HALVIC_EMAIL_BASE_URL"_s};
    // With both keys set, both may be written, and the reader must pick one.example. The build
    // number 2024.11 must stay a JSON string, since toString() gives an empty string for a number.
    QTest::newRow("first cloud key wins")
        << QStringList{u"HALVIC_EMAIL_BASE_URL=https://one.example"_s,
                       u"HALVIC_EMAIL_CLOUD_BASE_URL=https://two.example"_s, u"HALVIC_BUILD_NUMBER=2024.11"_s}
        << u"https://one.example"_s << u"2024.11"_s << QStringList();
}

void TstEmailInfoResource::settingsReachTheirReaders()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, baseURL);
    QFETCH(QString, build);
    QFETCH(QStringList, absentKeys);

    const QJsonObject info = generate(settings);
    // The version generate() passes on every run.
    QCOMPARE(info.value(u"CFBundleShortVersionString"_s).toString(), u"2.3.1"_s);
    QCOMPARE(info.value(u"CFBundleVersion"_s).toString(), build);
    for (const QString &key : absentKeys)
        QVERIFY2(!info.contains(key), qPrintable(key));
    const Bundle bundle(info.toVariantMap());
    QCOMPARE(HalvicCloudConfiguration::load(bundle, {}, {}).baseURL, QUrl(baseURL));
}

QTEST_GUILESS_MAIN(TstEmailInfoResource)
#include "tst_EmailInfoResource.moc"
