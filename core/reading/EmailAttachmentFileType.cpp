/*
 * Sorts an attachment into a kind by its file name and content type, then maps that kind to a
 * badge word, CSS class and colour. `resolve` tries the extension table first and the content type
 * second, and keeps the bare extension when both fail. The colour goes through `tone`, so several
 * kinds share one plate. The formatting helpers at the end build the size and count texts
 * independently of the kind.
 */
#include "core/reading/EmailAttachmentFileType.h"

#include <QtCore/QHash>
#include <QtCore/QLocale>

namespace halvic {

namespace {

using Kind = EmailAttachmentFileType::Kind;

// Trims spaces and tabs but keeps line breaks, so a type split over lines never matches.
QString trimmedWithoutLineBreaks(const QString &text)
{
    // `isSpace` also accepts line and paragraph separators, so each of these has to be excluded by
    // hand.
    auto isTrimmed = [](QChar c) {
        return c.isSpace() && c != u'\n' && c != u'\r' && c != QChar(0x2028) && c != QChar(0x2029) && c != QChar(0x85)
            && c != u'\v' && c != u'\f';
    };
    // The two ends move towards each other and stop at `start == end`, so a text of blanks alone
    // yields an empty string without reading out of range.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmed(text.at(start)))
        ++start;
    while (end > start && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// The table is built once, on the first call, and shared afterwards. Keys are lowercase and have
// no dot, so callers must look up an extension in that form.
const QHash<QString, Kind> &extensionTable()
{
    static const QHash<QString, Kind> table = [] {
        QHash<QString, Kind> t;
        // `insert` replaces an existing key, so an extension listed under two kinds would end up
        // with the later one.
        const auto add = [&t](Kind kind, std::initializer_list<const char *> extensions) {
            for (const char *e : extensions)
                t.insert(QString::fromLatin1(e), kind);
        };
        add(Kind::document, {"doc", "docx", "rtf", "odt", "pages"});
        add(Kind::pdf, {"pdf"});
        add(Kind::spreadsheet, {"xls", "xlsx", "ods", "numbers"});
        add(Kind::csv, {"csv"});
        add(Kind::presentation, {"ppt", "pptx", "key", "odp"});
        add(Kind::archive, {"zip", "rar", "7z", "tar", "gz", "tgz"});
        add(Kind::image, {"png", "jpg", "jpeg", "gif", "webp", "heic", "svg"});
        add(Kind::calendar, {"ics"});
        add(Kind::text, {"txt", "log"});
        add(Kind::markdown, {"md"});
        add(Kind::audio, {"mp3", "wav", "m4a"});
        add(Kind::video, {"mp4", "mov"});
        return t;
    }();
    return table;
}

// Expects a lowercased, trimmed type. The first matching rule wins, so the order carries meaning:
// specific words are tested before the broad "text/" prefix.
std::optional<Kind> classifyMime(const QString &m)
{
    if (m.isEmpty())
        return std::nullopt;
    // These are whole-string matches and come first; otherwise "text/calendar" would fall through
    // to the "text/" rule and count as plain text.
    if (m == u"text/calendar" || m == u"application/ics" || m == u"application/calendar" || m == u"text/x-vcalendar")
        return Kind::calendar;
    const auto has = [&m](const char *word) { return m.contains(QLatin1String(word)); };
    if (has("pdf"))
        return Kind::pdf;
    // Has to precede the "text/" rule, or "text/csv" would be classed as text.
    if (has("csv"))
        return Kind::csv;
    if (has("spreadsheet") || has("excel"))
        return Kind::spreadsheet;
    if (has("presentation") || has("powerpoint"))
        return Kind::presentation;
    // Catches types such as "application/zip", "application/x-7z-compressed" and
    // "application/x-tar" by a word inside them.
    if (has("zip") || has("compressed") || has("tar") || has("archive"))
        return Kind::archive;
    if (m.startsWith(u"image/"))
        return Kind::image;
    if (m.startsWith(u"audio/"))
        return Kind::audio;
    if (m.startsWith(u"video/"))
        return Kind::video;
    // Also takes "text/rtf", which the "text/" rule below would otherwise claim.
    if (has("wordprocessing") || has("msword") || has("rtf") || has("opendocument.text"))
        return Kind::document;
    if (has("markdown"))
        return Kind::markdown;
    // The catch-all for remaining text types, such as "text/plain" and "text/html"; a more
    // specific text rule must be placed above it.
    if (m.startsWith(u"text/"))
        return Kind::text;
    return std::nullopt;
}

} // namespace

EmailAttachmentFileType EmailAttachmentFileType::known(Kind kind)
{
    EmailAttachmentFileType type;
    type.m_kind = kind;
    return type;
}

// Leaves the kind at its default of unknown and stores the extension for the badge to use.
EmailAttachmentFileType EmailAttachmentFileType::unknown(QString fileExtension)
{
    EmailAttachmentFileType type;
    type.m_fileExtension = std::move(fileExtension);
    return type;
}

EmailAttachmentFileType EmailAttachmentFileType::resolve(const QString &fileName, const QString &contentType)
{
    const QString mime = trimmedWithoutLineBreaks(contentType.toLower());
    const QString name = fileName.toLower();
    const qsizetype dot = name.lastIndexOf(u'.');
    std::optional<QString> extension;
    // A leading dot does not start an extension and a trailing dot has nothing after it, so
    // ".profile" and "report." both have none. Only the last part counts: "a.tar.gz" gives "gz".
    if (dot > 0 && dot + 1 < name.size())
        extension = name.mid(dot + 1);
    // A listed extension outranks the content type: "report.pdf" sent as "image/png" is still a
    // PDF.
    if (extension) {
        const auto it = extensionTable().constFind(*extension);
        if (it != extensionTable().constEnd())
            return known(*it);
    }
    if (const auto kind = classifyMime(mime))
        return known(*kind);
    // "data.xyz" sent as "application/octet-stream" matches neither step and ends here with "xyz";
    // a name without an extension ends with an empty string.
    return unknown(extension.value_or(QString()));
}

QString EmailAttachmentFileType::badgeLabel() const
{
    switch (m_kind) {
    case Kind::unknown: {
        const QString trimmed = trimmedWithoutLineBreaks(m_fileExtension).toUpper();
        // An unknown extension is its own badge when it has one to four characters: "xyz" shows
        // "XYZ", while "sqlite" with six, or no extension at all, shows "FILE".
        return trimmed.size() >= 1 && trimmed.size() <= 4 ? trimmed : QStringLiteral("FILE");
    }
    case Kind::document: return QStringLiteral("DOC");
    case Kind::pdf: return QStringLiteral("PDF");
    case Kind::spreadsheet: return QStringLiteral("XLS");
    case Kind::csv: return QStringLiteral("CSV");
    case Kind::presentation: return QStringLiteral("PPT");
    case Kind::archive: return QStringLiteral("ZIP");
    case Kind::image: return QStringLiteral("IMG");
    case Kind::calendar: return QStringLiteral("ICS");
    case Kind::text: return QStringLiteral("TXT");
    case Kind::markdown: return QStringLiteral("MD");
    case Kind::audio: return QStringLiteral("AUD");
    case Kind::video: return QStringLiteral("VID");
    }
    return QStringLiteral("FILE");
}

// The switch has no default, so compilers that check enum switches can report a kind added without
// a class; the final return covers values outside the enum.
QString EmailAttachmentFileType::cssClass() const
{
    switch (m_kind) {
    case Kind::unknown: return QStringLiteral("att-file");
    case Kind::document: return QStringLiteral("att-doc");
    case Kind::pdf: return QStringLiteral("att-pdf");
    case Kind::spreadsheet: return QStringLiteral("att-xls");
    case Kind::csv: return QStringLiteral("att-csv");
    case Kind::presentation: return QStringLiteral("att-ppt");
    case Kind::archive: return QStringLiteral("att-zip");
    case Kind::image: return QStringLiteral("att-img");
    case Kind::calendar: return QStringLiteral("att-ics");
    case Kind::text: return QStringLiteral("att-txt");
    case Kind::markdown: return QStringLiteral("att-md");
    case Kind::audio: return QStringLiteral("att-aud");
    case Kind::video: return QStringLiteral("att-vid");
    }
    return QStringLiteral("att-file");
}

// Groups the thirteen kinds under five tones. A new kind needs a place here, since `badgeColor`
// sees only the tone.
EmailAttachmentBadgeTone EmailAttachmentFileType::tone() const
{
    switch (m_kind) {
    case Kind::document:
    case Kind::calendar:
    case Kind::audio:
    case Kind::video: return EmailAttachmentBadgeTone::info;
    case Kind::pdf: return EmailAttachmentBadgeTone::danger;
    case Kind::spreadsheet:
    case Kind::csv: return EmailAttachmentBadgeTone::success;
    case Kind::presentation:
    case Kind::archive: return EmailAttachmentBadgeTone::warning;
    case Kind::unknown:
    case Kind::image:
    case Kind::text:
    case Kind::markdown: return EmailAttachmentBadgeTone::neutral;
    }
    return EmailAttachmentBadgeTone::neutral;
}

// Follows `tone`, so a spreadsheet and a CSV file get the same green.
QString EmailAttachmentFileType::badgeColor() const
{
    switch (tone()) {
    case EmailAttachmentBadgeTone::info: return QStringLiteral("#1854CD");
    case EmailAttachmentBadgeTone::danger: return QStringLiteral("#C53030");
    case EmailAttachmentBadgeTone::success: return QStringLiteral("#0F7F5F");
    case EmailAttachmentBadgeTone::warning: return QStringLiteral("#9A5B00");
    case EmailAttachmentBadgeTone::neutral: return QStringLiteral("#525252");
    }
    return QStringLiteral("#525252");
}

namespace EmailAttachmentFormatting {

QString fileSizeLabel(qint64 bytes)
{
    if (bytes <= 0)
        return {};
    // The default locale decides the number format, so the decimal sign can differ between users;
    // SI units count 1000 bytes to the kilobyte.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString summaryLabel(qint64 count, qint64 totalBytes)
{
    // Only exactly one file takes the singular; zero reads "0 files".
    QString label = count == 1 ? QStringLiteral("1 file") : QString::number(count) + QStringLiteral(" files");
    // A total of 0 means there is no size to show, which leaves the count alone without a dangling
    // separator.
    if (totalBytes >= 1)
        label += QStringLiteral(" \u00B7 ") + fileSizeLabel(totalBytes);
    return label;
}

} // namespace EmailAttachmentFormatting

} // namespace halvic
