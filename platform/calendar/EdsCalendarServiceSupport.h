#pragma once

// What every part of EdsCalendarService shares: GLib's references and errors, and the
// identifiers the service gives events.

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
#include <optional>
#include <utility>

// GLib's headers name nothing that Qt's keywords would break, but keep them last.
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#include <libical/ical.h>

namespace halvic::eds {

/// One reference of a GObject, released with the holder.
template<typename T>
class Ref
{
public:
    Ref() = default;
    explicit Ref(T *object)
        : m_object(object)
    {
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    Ref &operator=(Ref &&other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~Ref()
    {
        if (m_object)
            g_object_unref(m_object);
    }
    T *get() const { return m_object; }
    T **out() { return &m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T *m_object = nullptr;
};

struct ErrorHolder
{
    GError *error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    QString message() const { return error ? QString::fromUtf8(error->message) : QString(); }
};

/// The value filed under `name` in a table of the calendar service's names, none when absent.
template<typename Value, std::size_t count>
std::optional<Value> valueNamed(QStringView name, const std::pair<QStringView, Value> (&table)[count])
{
    for (const auto &[key, value] : table) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

inline QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

/// Identifiers carry the calendar, the series and, for an occurrence, its RECURRENCE-ID.
struct EventKey
{
    QString calendarId;
    QString uid;
    std::optional<QString> recurrenceId;

    QString encoded() const
    {
        QString id = QString::fromLatin1(calendarId.toUtf8().toPercentEncoding()) + u':'
            + QString::fromLatin1(uid.toUtf8().toPercentEncoding());
        if (recurrenceId)
            id += u':' + QString::fromLatin1(recurrenceId->toUtf8().toPercentEncoding());
        return id;
    }

    static std::optional<EventKey> decode(const QString &id)
    {
        const QStringList parts = id.split(u':');
        if (parts.size() < 2 || parts.size() > 3)
            return std::nullopt;
        EventKey key;
        key.calendarId = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[0].toLatin1()));
        key.uid = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[1].toLatin1()));
        if (parts.size() == 3)
            key.recurrenceId = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[2].toLatin1()));
        if (key.calendarId.isEmpty() || key.uid.isEmpty())
            return std::nullopt;
        return key;
    }
};

inline icalcomponent *native(ICalComponent *component)
{
    return static_cast<icalcomponent *>(i_cal_object_get_native(I_CAL_OBJECT(component)));
}

} // namespace halvic::eds
