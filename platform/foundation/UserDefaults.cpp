/*
 * Keeps preferences in a JSON file through a custom QSettings format whose callbacks turn each
 * value into a tagged object and back. setValue changes only QSettings' memory; encodeValue runs
 * when QSettings syncs to the file, and decodeValue when it loads it. The typed getters fetch a
 * copy through value() under m_mutex, then check its type without the lock.
 */
#include "UserDefaults.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStandardPaths>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Each value is written as {"type": ..., "value": ...} so that reading it back restores the type.
QJsonValue encodeValue(const QVariant &value)
{
    QJsonObject object;
    switch (value.typeId()) {
    case QMetaType::Bool: object = {{u"type"_s, u"bool"_s}, {u"value"_s, value.toBool()}}; break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Written as decimal text, so 9007199254740993 (2^53 + 1) keeps its last digit even where
        // JSON numbers are read as doubles. The four integer types share this tag and come back as
        // qint64.
        object = {{u"type"_s, u"integer"_s}, {u"value"_s, QString::number(value.toLongLong())}};
        break;
    case QMetaType::Double:
    case QMetaType::Float: object = {{u"type"_s, u"real"_s}, {u"value"_s, value.toDouble()}}; break;
    case QMetaType::QByteArray:
        object = {{u"type"_s, u"data"_s}, {u"value"_s, QString::fromLatin1(value.toByteArray().toBase64())}};
        break;
    case QMetaType::QStringList:
        object = {{u"type"_s, u"stringList"_s}, {u"value"_s, QJsonArray::fromStringList(value.toStringList())}};
        break;
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &item : value.toList())
            array.append(encodeValue(item));
        object = {{u"type"_s, u"array"_s}, {u"value"_s, array}};
        break;
    }
    case QMetaType::QVariantMap: {
        QJsonObject map;
        const QVariantMap source = value.toMap();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            map.insert(it.key(), encodeValue(it.value()));
        object = {{u"type"_s, u"dictionary"_s}, {u"value"_s, map}};
        break;
    }
    default:
        // Date is not a built-in meta type and has no constant for a case label, so it is tested
        // here. Other types are stored as text and come back as QString.
        if (value.metaType() == QMetaType::fromType<Date>()) {
            object = {{u"type"_s, u"date"_s}, {u"value"_s, value.value<Date>().secondsSinceReferenceDate()}};
        } else {
            object = {{u"type"_s, u"string"_s}, {u"value"_s, value.toString()}};
        }
    }
    return object;
}

// Reverses encodeValue by the stored tag; an entry with an unknown tag or none falls through to
// the last line and is read as text.
QVariant decodeValue(const QJsonValue &json)
{
    const QJsonObject object = json.toObject();
    const QString type = object.value(u"type"_s).toString();
    const QJsonValue value = object.value(u"value"_s);
    if (type == u"bool")
        return value.toBool();
    if (type == u"integer")
        return value.toString().toLongLong();
    if (type == u"real")
        return value.toDouble();
    if (type == u"date") {
        const Date date(value.toDouble());
        // An unsupported date becomes an invalid QVariant, for which date() gives none.
        return date.isSupported() ? QVariant::fromValue(date) : QVariant();
    }
    if (type == u"data")
        return QByteArray::fromBase64(value.toString().toLatin1());
    if (type == u"stringList") {
        QStringList list;
        for (const QJsonValue &item : value.toArray())
            list.append(item.toString());
        return list;
    }
    if (type == u"array") {
        QVariantList list;
        for (const QJsonValue &item : value.toArray())
            list.append(decodeValue(item));
        return list;
    }
    if (type == u"dictionary") {
        QVariantMap map;
        const QJsonObject source = value.toObject();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            map.insert(it.key(), decodeValue(it.value()));
        return map;
    }
    return value.toString();
}

bool readJsonSettings(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray bytes = device.readAll();
    // A blank file counts as a store without values; returning false would make QSettings report a
    // format error.
    if (bytes.trimmed().isEmpty())
        return true;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        map.insert(it.key(), decodeValue(it.value()));
    return true;
}

bool writeJsonSettings(QIODevice &device, const QSettings::SettingsMap &map)
{
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object.insert(it.key(), encodeValue(it.value()));
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat()
{
    // Registered once, because each registerFormat call takes another of the limited custom format
    // slots.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJsonSettings, writeJsonSettings);
    return format;
}

// Tests the stored type instead of asking QVariant to convert, so the string "5" is no integer.
// Conversion happens only from a listed type, such as Int to qint64.
template<typename T>
std::optional<T> typed(const QVariant &value, std::initializer_list<QMetaType::Type> types)
{
    for (QMetaType::Type type : types) {
        if (value.typeId() == type)
            return value.value<T>();
    }
    return std::nullopt;
}

} // namespace

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    m_settings = std::make_unique<QSettings>(filePath, jsonFormat());
}

UserDefaults::~UserDefaults() = default;

UserDefaults &UserDefaults::standard()
{
    // The path is resolved on the first call, so the application and organization names must be
    // set before it. The store is not deleted here, so QSettings' destructor does not flush it:
    // changes pending at exit need sync().
    static UserDefaults *instance = new UserDefaults(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
                                                     + QStringLiteral("/user-defaults.json"));
    return *instance;
}

QString UserDefaults::filePath() const
{
    return m_settings->fileName();
}

QVariant UserDefaults::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

// The inner block releases the lock before the signal: std::mutex is not recursive, so a directly
// connected slot that calls value() would deadlock. The signal is sent even when the value is
// unchanged.
void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    {
        std::lock_guard lock(m_mutex);
        m_settings->setValue(key, value);
    }
    Q_EMIT valueChanged(key);
}

void UserDefaults::remove(const QString &key)
{
    {
        std::lock_guard lock(m_mutex);
        // QSettings also removes keys below "key/", but dots do not form groups: removing
        // "halvic.email" leaves "halvic.email.liveSync.pollIntervalSeconds" in place.
        m_settings->remove(key);
    }
    Q_EMIT valueChanged(key);
}

QStringList UserDefaults::keys() const
{
    std::lock_guard lock(m_mutex);
    return m_settings->allKeys();
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    return typed<QString>(value(key), {QMetaType::QString});
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    return typed<bool>(value(key), {QMetaType::Bool});
}

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    // Values loaded from the file are LongLong; the other types occur for values set since then.
    return typed<qint64>(value(key), {QMetaType::LongLong, QMetaType::Int, QMetaType::UInt, QMetaType::ULongLong});
}

std::optional<double> UserDefaults::number(const QString &key) const
{
    const QVariant v = value(key);
    if (auto real = typed<double>(v, {QMetaType::Double, QMetaType::Float}))
        return real;
    // A stored integer also counts as a number, so 30 gives 30.0; beyond 2^53 the result is
    // rounded.
    if (auto whole = typed<qint64>(v, {QMetaType::LongLong, QMetaType::Int, QMetaType::UInt, QMetaType::ULongLong}))
        return double(*whole);
    return std::nullopt;
}

std::optional<Date> UserDefaults::date(const QString &key) const
{
    const QVariant v = value(key);
    if (v.metaType() == QMetaType::fromType<Date>())
        return v.value<Date>();
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    return typed<QByteArray>(value(key), {QMetaType::QByteArray});
}

std::optional<QStringList> UserDefaults::stringList(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    // A QVariantList of strings is stored as "array" and comes back as a QVariantList, so it is
    // accepted too. One element of another type rejects the whole list: "a" followed by 2 gives
    // none.
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList list;
        for (const QVariant &item : v.toList()) {
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            list.append(item.toString());
        }
        return list;
    }
    return std::nullopt;
}

// QSettings also picks up changes made to the file by other processes here; valueChanged is not
// emitted for those.
void UserDefaults::sync()
{
    std::lock_guard lock(m_mutex);
    m_settings->sync();
}

} // namespace halvic
