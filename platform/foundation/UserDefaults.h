#pragma once

#include "Date.h"

#include <QtCore/QObject>
#include <QtCore/QSettings>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <memory>
#include <mutex>
#include <optional>

namespace halvic {

/// Persisted preferences under dotted keys ("halvic.email.liveSync.pollIntervalSeconds").
///
/// Backed by QSettings with a JSON file format of our own that keeps value types: a string stays
/// a string, an integer an integer, a date a date (plain INI files would read everything back as
/// text). Supported values: QString, bool, qint64/int, double, Date, QByteArray, QStringList,
/// QVariantList and QVariantMap of those. Safe to use from any thread.
class UserDefaults : public QObject
{
    Q_OBJECT
public:
    /// A store in `filePath`; tests pass a temporary file.
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);
    ~UserDefaults() override;

    /// The application's store, in the user's configuration folder.
    static UserDefaults &standard();

    QString filePath() const;

    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    QStringList keys() const;

    /// The value when it is stored with that type; none otherwise.
    std::optional<QString> string(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<double> number(const QString &key) const;
    std::optional<Date> date(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;
    std::optional<QStringList> stringList(const QString &key) const;

    /// Writes pending changes to disk.
    void sync();

Q_SIGNALS:
    /// Emitted after a value was set or removed through this object.
    void valueChanged(const QString &key);

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace halvic
