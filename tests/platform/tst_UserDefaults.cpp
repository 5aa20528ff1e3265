/*
 * Checks that UserDefaults keeps the type of a value as well as its content. One test writes a
 * value of each kind, syncs and reads them through a second object on a copy of the file; the
 * others check that typed readers give nothing for a value of another type, and that changes are
 * signalled. The tests share a temporary folder but use separate file names, so they don't see
 * each other's keys.
 */
#include "foundation/UserDefaults.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

class TstUserDefaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keepsValueTypesAcrossReopening();
    void typedReadersRefuseOtherTypes();
    void removesAndSignals();

private:
    QTemporaryDir m_dir;
};

void TstUserDefaults::keepsValueTypesAcrossReopening()
{
    const QString path = m_dir.filePath(u"types.json"_s);
    {
        UserDefaults defaults(path);
        // Text that looks like a number has to come back as text.
        defaults.setValue(u"halvic.email.a.string"_s, u"42"_s);
        // 2^40 is 1099511627776, too large for 32 bits.
        defaults.setValue(u"halvic.email.a.integer"_s, qint64(1) << 40);
        defaults.setValue(u"halvic.email.a.real"_s, 2.5);
        defaults.setValue(u"halvic.email.a.bool"_s, true);
        defaults.setValue(u"halvic.email.a.date"_s, QVariant::fromValue(Date(86400.25)));
        // The length is given because the data starts with a zero byte, where a C string would
        // end.
        defaults.setValue(u"halvic.email.a.data"_s, QByteArray("\x00\x01\xff", 3));
        defaults.setValue(u"halvic.email.a.list"_s, QStringList{u"x"_s, u"y"_s});
        defaults.setValue(u"halvic.email.a.map"_s, QVariantMap{{u"k"_s, 7}, {u"d"_s, QVariant::fromValue(Date(1.0))}});
        // The file is copied below, so the values have to be on disk by now.
        defaults.sync();
    }
    // QSettings caches files per path within a process; a copy is read from disk.
    const QString copy = m_dir.filePath(u"types-copy.json"_s);
    QVERIFY(QFile::copy(path, copy));
    UserDefaults reopened(copy);
    QCOMPARE(reopened.string(u"halvic.email.a.string"_s), std::optional<QString>(u"42"_s));
    QCOMPARE(reopened.integer(u"halvic.email.a.integer"_s), std::optional<qint64>(qint64(1) << 40));
    QCOMPARE(reopened.number(u"halvic.email.a.real"_s), std::optional<double>(2.5));
    QCOMPARE(reopened.boolean(u"halvic.email.a.bool"_s), std::optional<bool>(true));
    QCOMPARE(reopened.date(u"halvic.email.a.date"_s), std::optional<Date>(Date(86400.25)));
    QCOMPARE(reopened.data(u"halvic.email.a.data"_s), std::optional<QByteArray>(QByteArray("\x00\x01\xff", 3)));
    QCOMPARE(reopened.stringList(u"halvic.email.a.list"_s), std::optional<QStringList>(QStringList{u"x"_s, u"y"_s}));
    const QVariantMap map = reopened.value(u"halvic.email.a.map"_s).toMap();
    // Stored as an int, the 7 comes back as a 64-bit integer, also inside a map.
    QCOMPARE(map.value(u"k"_s).typeId(), QMetaType::LongLong);
    QCOMPARE(map.value(u"d"_s).value<Date>(), Date(1.0));
}

void TstUserDefaults::typedReadersRefuseOtherTypes()
{
    UserDefaults defaults(m_dir.filePath(u"refuse.json"_s));
    defaults.setValue(u"k.string"_s, u"5"_s);
    defaults.setValue(u"k.int"_s, 5);
    QVERIFY(!defaults.integer(u"k.string"_s));
    QVERIFY(!defaults.string(u"k.int"_s));
    QVERIFY(!defaults.boolean(u"k.int"_s));
    // The one conversion allowed here: an integer can be read as a real number, while text and
    // truth values are refused.
    QCOMPARE(defaults.number(u"k.int"_s), std::optional<double>(5.0));
    QVERIFY(!defaults.string(u"k.absent"_s));
}

void TstUserDefaults::removesAndSignals()
{
    UserDefaults defaults(m_dir.filePath(u"remove.json"_s));
    QSignalSpy changed(&defaults, &UserDefaults::valueChanged);
    defaults.setValue(u"k"_s, u"v"_s);
    QVERIFY(defaults.contains(u"k"_s));
    defaults.remove(u"k"_s);
    QVERIFY(!defaults.contains(u"k"_s));
    // One signal for setting and one for removing; the key is the first argument.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toString(), u"k"_s);
}

QTEST_GUILESS_MAIN(TstUserDefaults)
#include "tst_UserDefaults.moc"
