/*
 * Prints a PDF through the desktop portal in two steps. preparePrint() shows the print dialog and
 * returns the paper and a token; print() then sends the finished document with that token, so the
 * portal can match it to the settings chosen before. The document travels as a file descriptor
 * over memory, not as bytes in the message. Both steps await DesktopPortal::request() and
 * translate its outcome with printOutcome().
 */
#include "DesktopPrint.h"

#include "DesktopPortal.h"

#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <qcoro/qcorotask.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString printInterface = u"org.freedesktop.portal.Print"_s;

DesktopPrint::Outcome printOutcome(DesktopPortal::Outcome outcome)
{
    switch (outcome) {
    case DesktopPortal::Outcome::answered: return DesktopPrint::Outcome::done;
    case DesktopPortal::Outcome::cancelled: return DesktopPrint::Outcome::cancelled;
    case DesktopPortal::Outcome::ended: return DesktopPrint::Outcome::failed;
    // Leaves the switch for the return below, which also gives any value outside the enumeration a
    // defined result.
    case DesktopPortal::Outcome::unavailable: break;
    }
    return DesktopPrint::Outcome::unavailable;
}

/// A vardict of the answer: the bus hands nested ones over unread.
QVariantMap nestedMap(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

double number(const QVariant &value)
{
    bool ok = false;
    const double read = value.toDouble(&ok);
    // Missing, unreadable, zero and negative values all become 0, so 0 means "not known" to the
    // caller. Text is converted too: "210" gives 210.
    return ok && read > 0 ? read : 0;
}

DesktopPrint::Paper paperOf(const QVariantMap &results)
{
    const QVariantMap setup = nestedMap(results.value(u"page-setup"_s));
    const QVariantMap settings = nestedMap(results.value(u"settings"_s));
    DesktopPrint::Paper paper;
    paper.widthMillimeters = number(setup.value(u"Width"_s));
    paper.heightMillimeters = number(setup.value(u"Height"_s));
    // The print settings carry the paper too, as text.
    if (paper.widthMillimeters <= 0 || paper.heightMillimeters <= 0) {
        // Both sides are replaced even if only one was missing, so width and height come from the
        // same source. With a width of 210 and no height in the page setup, the 210 is dropped as
        // well.
        paper.widthMillimeters = number(settings.value(u"paper-width"_s));
        paper.heightMillimeters = number(settings.value(u"paper-height"_s));
    }
    paper.marginTop = number(setup.value(u"MarginTop"_s));
    paper.marginBottom = number(setup.value(u"MarginBottom"_s));
    paper.marginLeft = number(setup.value(u"MarginLeft"_s));
    paper.marginRight = number(setup.value(u"MarginRight"_s));
    QString orientation = setup.value(u"Orientation"_s).toString();
    if (orientation.isEmpty())
        orientation = settings.value(u"orientation"_s).toString();
    // A substring test, so that "reverse_landscape" counts as landscape too. With no orientation
    // in either map the paper is portrait.
    paper.landscape = orientation.contains(u"landscape"_s);
    return paper;
}

/// The document in memory, behind a descriptor open only for reading, from its start: the portal
/// reads it and can change nothing, and nothing of the mail is left in a file.
int documentDescriptor(const QByteArray &pdf)
{
    const int fd = memfd_create("halvic-print", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    qsizetype written = 0;
    while (written < pdf.size()) {
        // A write may take only part of the data. If the first of 100 bytes takes 60, the next
        // starts at offset 60 and asks for 40.
        const ssize_t step = ::write(fd, pdf.constData() + written, size_t(pdf.size() - written));
        if (step <= 0) {
            ::close(fd);
            return -1;
        }
        written += step;
    }
    // Opened again, the memory has a read-only descriptor of its own, at its start.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    // This must happen while the first descriptor is still open, since the path goes through it.
    // The memory then lives on through the new one. A failed open returns -1, like the other
    // failures.
    const int readOnly = ::open(self.constData(), O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return readOnly;
}

const QStringList pdfOnly{u"pdf"_s};

} // namespace

QCoro::Task<DesktopPrint::Prepared> DesktopPrint::preparePrint(QString title, QString parentWindow)
{
    // The two empty maps are the print settings and the page setup, so the dialog starts without
    // any preset from here. request() appends the options as the last argument.
    const QList<QVariant> arguments{parentWindow, title, QVariantMap(), QVariantMap()};
    const QVariantMap options{{u"modal"_s, true}, {u"supported_output_file_formats"_s, pdfOnly}};
    const DesktopPortal::Answer answer =
        co_await DesktopPortal::request(printInterface, u"PreparePrint"_s, arguments, options);
    Prepared prepared;
    prepared.outcome = printOutcome(answer.outcome);
    // The paper and the token are read only after a completed dialog; otherwise they keep their
    // defaults. A missing token reads as 0.
    if (prepared.outcome == Outcome::done) {
        prepared.paper = paperOf(answer.results);
        prepared.token = answer.results.value(u"token"_s).toUInt();
    }
    co_return prepared;
}

QCoro::Task<DesktopPrint::Outcome> DesktopPrint::print(QString title, QByteArray pdf, quint32 token,
                                                       QString parentWindow)
{
    const int fd = documentDescriptor(pdf);
    // Without a descriptor the portal is not called at all, and no dialog appears.
    if (fd < 0)
        co_return Outcome::failed;
    // The message holds a copy of the descriptor; ours closes now.
    const QDBusUnixFileDescriptor descriptor(fd);
    ::close(fd);
    // The descriptor object is a local of the coroutine, so its copy stays open until the portal
    // has answered.
    const QList<QVariant> arguments{parentWindow, title, QVariant::fromValue(descriptor)};
    const QVariantMap options{{u"modal"_s, true}, {u"token"_s, token}, {u"supported_output_file_formats"_s, pdfOnly}};
    const DesktopPortal::Answer answer =
        co_await DesktopPortal::request(printInterface, u"Print"_s, arguments, options);
    const Outcome outcome = printOutcome(answer.outcome);
    co_return outcome;
}

} // namespace halvic
