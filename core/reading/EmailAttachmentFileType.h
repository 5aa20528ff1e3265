#pragma once

#include <QtCore/QString>

// What kind of file an attachment is, as the thread views and the thread page show it: a
// badge word, a badge colour and the page glyph's CSS class. Pure; safe on any thread.

namespace halvic {

enum class EmailAttachmentBadgeTone { info, danger, success, warning, neutral };

class EmailAttachmentFileType
{
public:
    enum class Kind {
        unknown,
        document,
        pdf,
        spreadsheet,
        csv,
        presentation,
        archive,
        image,
        calendar,
        text,
        markdown,
        audio,
        video
    };

    EmailAttachmentFileType() = default;
    static EmailAttachmentFileType known(Kind kind);
    static EmailAttachmentFileType unknown(QString fileExtension);

    /// The kind from the lowercased extension when it is a known one, else from words in the
    /// content type, else unknown with the extension (empty when the name has none).
    static EmailAttachmentFileType resolve(const QString &fileName, const QString &contentType);

    Kind kind() const { return m_kind; }
    /// The lowercased extension of an unknown kind; empty for every known kind.
    QString fileExtension() const { return m_fileExtension; }

    QString badgeLabel() const;
    QString cssClass() const;
    EmailAttachmentBadgeTone tone() const;
    /// The badge plate as "#RRGGBB"; the thread page's style sheet uses the same five colours.
    QString badgeColor() const;

    bool operator==(const EmailAttachmentFileType &) const = default;

private:
    Kind m_kind = Kind::unknown;
    QString m_fileExtension;
};

namespace EmailAttachmentFormatting {
/// Decimal byte count ("1.5 kB"); nothing for 0 or less.
QString fileSizeLabel(qint64 bytes);
/// "1 file" or "N files", followed by " · " and the byte total when the total is 1 or more.
QString summaryLabel(qint64 count, qint64 totalBytes);
} // namespace EmailAttachmentFormatting

} // namespace halvic
