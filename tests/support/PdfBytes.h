#pragma once

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtPdf/QPdfDocument>

namespace halvic::test {

/// A PDF read from bytes in memory, as the print path or the PDF export wrote them.
class PdfBytes
{
public:
    explicit PdfBytes(const QByteArray &pdf)
    {
        m_buffer.setData(pdf);
        m_buffer.open(QIODevice::ReadOnly);
        m_document.load(&m_buffer);
    }

    bool isReady() const { return m_document.status() == QPdfDocument::Status::Ready; }
    QPdfDocument &document() { return m_document; }

private:
    // The document reads from the buffer while it lives, so the buffer goes last.
    QBuffer m_buffer;
    QPdfDocument m_document;
};

} // namespace halvic::test
