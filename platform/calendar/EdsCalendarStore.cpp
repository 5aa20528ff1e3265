#include "EdsCalendarStore.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcCalendarModule, "halvic.platform.calendar.module", QtInfoMsg)

namespace halvic {

namespace {

using MakeService = SystemCalendarStore *(*)(qint64);

/// The module's maker, or the loader's sentence. The module stays loaded for the process: the
/// GLib types it registers cannot be unloaded.
struct ServiceModule
{
    MakeService make = nullptr;
    QString failure;
};

const ServiceModule &serviceModule()
{
    static const ServiceModule module = [] {
        ServiceModule loaded;
        // Beside the library this function is in, whatever the process's own search path.
        Dl_info self{};
        if (!dladdr(reinterpret_cast<const void *>(&serviceModule), &self) || !self.dli_fname) {
            loaded.failure = u"The calendar module could not be found."_s;
            return loaded;
        }
        const QString path = QFileInfo(QString::fromLocal8Bit(self.dli_fname)).absolutePath()
            + u"/libHalvicEdsCalendar.so"_s;
        void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            loaded.failure = QString::fromLocal8Bit(dlerror());
        } else if (auto *make = reinterpret_cast<MakeService>(dlsym(handle, "halvicEdsCalendarService"))) {
            loaded.make = make;
        } else {
            loaded.failure = u"The calendar module has no store."_s;
        }
        if (!loaded.make)
            qCWarning(lcCalendarModule) << "the calendar module did not load:" << loaded.failure;
        return loaded;
    }();
    return module;
}

} // namespace

struct EdsCalendarStore::Private
{
    std::chrono::milliseconds answerLimit;
    std::unique_ptr<SystemCalendarStore> service;
    QString failure;

    /// The service, made on the first call; none when its module did not load.
    SystemCalendarStore *opened()
    {
        if (!service && failure.isEmpty()) {
            const ServiceModule &module = serviceModule();
            if (module.make)
                service.reset(module.make(qint64(answerLimit.count())));
            else
                failure = module.failure;
        }
        return service.get();
    }
};

EdsCalendarStore::EdsCalendarStore(std::chrono::milliseconds answerLimit)
    : d(std::make_unique<Private>(Private{answerLimit, nullptr, {}}))
{
}

EdsCalendarStore::~EdsCalendarStore() = default;

QString EdsCalendarStore::unreachableText(const QString &reason)
{
    QString sentence = u"The desktop's calendar service (Evolution Data Server) cannot be reached."_s;
    if (!reason.isEmpty())
        sentence += u' ' + reason;
    return sentence;
}

std::optional<QString> EdsCalendarStore::unavailableReason()
{
    if (SystemCalendarStore *service = d->opened())
        return service->unavailableReason();
    return unreachableText(d->failure);
}

QList<SystemCalendar> EdsCalendarStore::calendars()
{
    if (SystemCalendarStore *service = d->opened())
        return service->calendars();
    return {};
}

std::optional<QString> EdsCalendarStore::defaultCalendarId()
{
    if (SystemCalendarStore *service = d->opened())
        return service->defaultCalendarId();
    return std::nullopt;
}

QList<SystemCalendarEvent> EdsCalendarStore::events(Date from, Date to, const QSet<QString> &calendarIds)
{
    if (SystemCalendarStore *service = d->opened())
        return service->events(from, to, calendarIds);
    return {};
}

std::optional<SystemCalendarEvent> EdsCalendarStore::event(const QString &eventId)
{
    if (SystemCalendarStore *service = d->opened())
        return service->event(eventId);
    return std::nullopt;
}

SystemCalendarEvent EdsCalendarStore::save(const std::optional<QString> &eventId, const SystemCalendarEventChanges &changes)
{
    if (SystemCalendarStore *service = d->opened())
        return service->save(eventId, changes);
    throw SystemCalendarError(unreachableText(d->failure));
}

void EdsCalendarStore::remove(const QString &eventId, SystemCalendarSpan span)
{
    if (SystemCalendarStore *service = d->opened()) {
        service->remove(eventId, span);
        return;
    }
    throw SystemCalendarError(unreachableText(d->failure));
}

} // namespace halvic
