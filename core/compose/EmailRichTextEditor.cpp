#include "EmailRichTextEditor.h"

#include "EmailRichTextQuotes.h"

#include <QtCore/QLocale>
#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QDropEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextDocumentFragment>
#include <QtGui/QTextFrame>
#include <QtGui/QTextTable>
#include <QtQuick/QQuickTextDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

const QString EmailRichTextEditor::composerHTMLTemplate = QStringLiteral("<!doctype html>\n"
                                                                         "<html>\n"
                                                                         "<head>\n"
                                                                         "  <meta charset=\"utf-8\">\n"
                                                                         "  <style>\n"
                                                                         "    body {\n"
                                                                         "      font-family: -apple-system;\n"
                                                                         "      font-size: 14px;\n"
                                                                         "      line-height: 1.42;\n"
                                                                         "    }\n"
                                                                         "    blockquote {\n"
                                                                         "      margin: 8px 0;\n"
                                                                         "      padding-left: 12px;\n"
                                                                         "      border-left: 3px solid #d0d5dd;\n"
                                                                         "      color: #667085;\n"
                                                                         "    }\n"
                                                                         "  </style>\n"
                                                                         "</head>\n"
                                                                         "<body>");

const QString EmailRichTextEditor::composerHTMLClosing = QStringLiteral("</body>\n</html>");

namespace {

QFont preferredBodyFont()
{
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

/// Removes what a text view that imports no graphics would not show, so that no image, local
/// or remote, is ever loaded for a draft body.
void removeGraphics(QTextDocument &document)
{
    QList<std::pair<int, int>> images;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor blockCursor(block);
        QTextBlockFormat blockFormat = block.blockFormat();
        if (blockFormat.hasProperty(QTextFormat::BackgroundImageUrl)) {
            blockFormat.clearProperty(QTextFormat::BackgroundImageUrl);
            blockCursor.setBlockFormat(blockFormat);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                images.append({fragment.position(), fragment.length()});
            } else if (format.hasProperty(QTextFormat::BackgroundImageUrl)) {
                QTextCursor cursor(&document);
                cursor.setPosition(fragment.position());
                cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
                QTextCharFormat cleaned = format;
                cleaned.clearProperty(QTextFormat::BackgroundImageUrl);
                cursor.setCharFormat(cleaned);
            }
        }
    }
    std::function<void(QTextFrame *)> cleanFrame = [&](QTextFrame *frame) {
        QTextFrameFormat format = frame->frameFormat();
        if (format.hasProperty(QTextFormat::BackgroundImageUrl)) {
            format.clearProperty(QTextFormat::BackgroundImageUrl);
            frame->setFrameFormat(format);
        }
        if (auto *table = qobject_cast<QTextTable *>(frame)) {
            for (int row = 0; row < table->rows(); ++row) {
                for (int column = 0; column < table->columns(); ++column) {
                    QTextTableCell cell = table->cellAt(row, column);
                    QTextCharFormat cellFormat = cell.format();
                    if (cellFormat.hasProperty(QTextFormat::BackgroundImageUrl)) {
                        cellFormat.clearProperty(QTextFormat::BackgroundImageUrl);
                        cell.setFormat(cellFormat);
                    }
                }
            }
        }
        for (QTextFrame *child : frame->childFrames())
            cleanFrame(child);
    };
    cleanFrame(document.rootFrame());
    // From the end, so that earlier positions stay valid.
    std::sort(images.begin(), images.end(), [](auto a, auto b) { return a.first > b.first; });
    for (const auto &[position, length] : images) {
        QTextCursor cursor(&document);
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

/// The HTML read into a document of its own, which loads no resource from the network, and
/// cleaned of graphics before the text area's document, which would load them, sees it.
struct ReadHTML
{
    QTextDocumentFragment fragment;
    /// A fragment put in a block of its own leaves this behind: the block takes it afterwards.
    QTextBlockFormat firstBlockFormat;
};

ReadHTML readHTML(const QString &html)
{
    QTextDocument scratch;
    scratch.setHtml(EmailRichTextEditor::composerHTMLTemplate + html + EmailRichTextEditor::composerHTMLClosing);
    removeGraphics(scratch);
    return {QTextDocumentFragment(&scratch), scratch.firstBlock().blockFormat()};
}

/// The body element's content of the document's HTML, without the editor's own styles.
QString bodyHTML(const QTextDocument &document)
{
    // What the body's HTML part carries is the body: the document's own head (its doctype, the
    // rich-text marker and the style block) and the body element's font are the editor's, not
    // the message's. The text's own markup never holds a "<body" or "</body>": its brackets are
    // escaped.
    const QString whole = document.toHtml();
    const qsizetype bodyTag = whole.indexOf(u"<body");
    const qsizetype start = bodyTag < 0 ? -1 : whole.indexOf(u'>', bodyTag);
    const qsizetype end = whole.lastIndexOf(u"</body>");
    if (start < 0 || end <= start)
        return whole;
    QString body = whole.mid(start + 1, end - start - 1).trimmed();
    // The style block kept runs of spaces as typed; each block says so itself instead.
    static const QRegularExpression blockStyle(QStringLiteral("<(p|li|h[1-6]|pre) style=\""));
    body.replace(blockStyle, QStringLiteral("<\\1 style=\"white-space:pre-wrap;"));
    return EmailRichTextEditor::withoutEditorStyles(body);
}

} // namespace

EmailRichTextEditor::EmailRichTextEditor(QObject *parent)
    : QObject(parent)
{
}

EmailRichTextEditor::~EmailRichTextEditor() = default;

void EmailRichTextEditor::setTextDocument(QQuickTextDocument *document)
{
    if (m_quickDocument == document)
        return;
    m_quickDocument = document;
    attach(document ? document->textDocument() : nullptr);
    Q_EMIT textDocumentChanged();
}

void EmailRichTextEditor::setTextArea(QObject *textArea)
{
    if (m_textArea == textArea)
        return;
    if (m_textArea) {
        disconnect(m_textArea, nullptr, this, nullptr);
        m_textArea->removeEventFilter(this);
    }
    m_textArea = textArea;
    m_caretFormat.reset();
    if (m_textArea)
        m_textArea->installEventFilter(this);
    if (m_textArea && m_textArea->metaObject()->indexOfSignal("cursorPositionChanged()") >= 0)
        connect(m_textArea, SIGNAL(cursorPositionChanged()), this, SLOT(caretDidMove()));
    Q_EMIT textAreaChanged();
    focusIfRequested();
}

void EmailRichTextEditor::setDocument(QTextDocument *document)
{
    attach(document);
}

void EmailRichTextEditor::attach(QTextDocument *document)
{
    if (m_document == document)
        return;
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    if (!document)
        return;
    // The preferred font is the document's default, so that imported bold, italic, heading and
    // monospace runs keep their own fonts.
    document->setDefaultFont(preferredBodyFont());
    m_caretFormat.reset();
    connect(document, &QTextDocument::contentsChange, this, &EmailRichTextEditor::contentsDidChange);
    connect(document, &QTextDocument::contentsChanged, this, &EmailRichTextEditor::textDidChange);
    applyBoundText(false);
    focusIfRequested();
}

void EmailRichTextEditor::setPlainText(const QString &plainText)
{
    if (m_plainText == plainText)
        return;
    m_plainText = plainText;
    Q_EMIT plainTextChanged();
    scheduleUpdate();
}

void EmailRichTextEditor::setHtmlBody(const std::optional<QString> &htmlBody)
{
    if (m_htmlBody == htmlBody)
        return;
    m_htmlBody = htmlBody;
    Q_EMIT htmlBodyChanged();
    scheduleUpdate();
}

QVariant EmailRichTextEditor::htmlBodyVariant() const
{
    return m_htmlBody ? QVariant(*m_htmlBody) : QVariant();
}

void EmailRichTextEditor::setHtmlBodyVariant(const QVariant &htmlBody)
{
    setHtmlBody(htmlBody.isNull() || !htmlBody.isValid() ? std::nullopt : std::optional(htmlBody.toString()));
}

void EmailRichTextEditor::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged();
    scheduleUpdate();
}

void EmailRichTextEditor::setAutofocus(bool autofocus)
{
    if (m_autofocus == autofocus)
        return;
    m_autofocus = autofocus;
    Q_EMIT autofocusChanged();
    scheduleUpdate();
}

bool EmailRichTextEditor::isTooLargeToPaste(const QMimeData *data)
{
    if (!data)
        return false;
    return (data->hasText() && data->text().size() > largestPaste)
        || (data->hasHtml() && data->html().size() > largestPastedHTML);
}

bool EmailRichTextEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_textArea)
        return false;
    // Every way text comes in whole: the paste keys, the selection's middle click and a drop.
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste))
            return refusesInsertion(QGuiApplication::clipboard()->mimeData());
        return false;
    case QEvent::MouseButtonRelease: {
        const QClipboard *clipboard = QGuiApplication::clipboard();
        if (static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton && clipboard->supportsSelection())
            return refusesInsertion(clipboard->mimeData(QClipboard::Selection));
        return false;
    }
    case QEvent::Drop:
        if (refusesInsertion(static_cast<QDropEvent *>(event)->mimeData())) {
            event->ignore();
            return true;
        }
        return false;
    default: return false;
    }
}

bool EmailRichTextEditor::refusesInsertion(const QMimeData *data)
{
    if (!m_enabled || !isTooLargeToPaste(data)) {
        setNotice({});
        return false;
    }
    // Said, not cut short: the text stays where it came from, and none of it is taken in part.
    const qsizetype length =
        std::max(data->hasText() ? data->text().size() : 0, data->hasHtml() ? data->html().size() : 0);
    setNotice(tr("This text is too long to paste into the message: %1 characters, and at most %2 go in at once. "
                 "Nothing was added; paste it in smaller parts or attach it as a file.")
                  .arg(QLocale().toString(length), QLocale().toString(largestPaste)));
    return true;
}

void EmailRichTextEditor::setNotice(const QString &notice)
{
    if (m_notice == notice)
        return;
    m_notice = notice;
    Q_EMIT noticeChanged();
}

void EmailRichTextEditor::scheduleUpdate()
{
    // Several bound values change together (plain text, then HTML): one update sees them all.
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (m_updateScheduled)
            updateViews();
    });
}

void EmailRichTextEditor::updateViews()
{
    m_updateScheduled = false;
    if (!m_document)
        return;
    if (m_textArea) {
        if (!m_enabled && m_textArea->property("activeFocus").toBool())
            m_textArea->setProperty("focus", false);
    }
    if (!shouldSkipSync())
        applyBoundText(true);
    focusIfRequested();
}

bool EmailRichTextEditor::hasMarkedText() const
{
    return m_textArea && !m_textArea->property("preeditText").toString().isEmpty();
}

bool EmailRichTextEditor::shouldSkipSync() const
{
    if (m_isUpdatingFromTextView || hasMarkedText())
        return true;
    if (m_lastTextViewPlainText && *m_lastTextViewPlainText == m_plainText && m_htmlBody == m_lastTextViewHTMLBody)
        return true;
    if (m_lastAppliedPlainText && *m_lastAppliedPlainText == m_plainText && m_htmlBody == m_lastAppliedHTMLBody)
        return true;
    return EmailRichTextQuotes::plainText(*m_document) == m_plainText;
}

void EmailRichTextEditor::applyBoundText(bool preservingSelection)
{
    std::optional<std::pair<int, int>> selection;
    if (preservingSelection && m_textArea)
        selection =
            std::pair(m_textArea->property("selectionStart").toInt(), m_textArea->property("selectionEnd").toInt());

    m_applying = true;
    m_caretFormat.reset();
    std::optional<QTextDocumentFragment> imported;
    if (m_htmlBody)
        imported = importHTMLBody(*m_htmlBody);
    if (imported) {
        m_document->clear();
        QTextCursor(m_document).insertFragment(*imported);
    } else {
        m_document->setPlainText(m_plainText);
    }
    m_document->setDefaultFont(preferredBodyFont());
    m_applying = false;
    ++m_applyCount;
    // The text area lays the document out and may report that as a change; only a change of
    // what the document says is an edit.
    m_renderedPlainText = EmailRichTextQuotes::plainText(*m_document);
    m_renderedHTMLBody = exportHTMLBody(*m_document);

    m_lastAppliedPlainText = m_plainText;
    m_lastAppliedHTMLBody = m_htmlBody;

    if (selection && m_textArea) {
        const int length = m_document->characterCount() - 1;
        const int location = std::clamp(selection->first, 0, length);
        const int selected = std::min(std::max(length - location, 0), selection->second - selection->first);
        QMetaObject::invokeMethod(m_textArea, "select", Q_ARG(int, location), Q_ARG(int, location + selected));
    }
}

void EmailRichTextEditor::textDidChange()
{
    if (m_applying)
        return;
    const QString plain = EmailRichTextQuotes::plainText(*m_document);
    const QString html = exportHTMLBody(*m_document);
    if (plain == m_renderedPlainText && html == m_renderedHTMLBody)
        return;
    m_renderedPlainText = plain;
    m_renderedHTMLBody = html;
    setNotice({});
    const qint64 version = ++m_textViewUpdateVersion;
    m_isUpdatingFromTextView = true;
    m_lastTextViewPlainText = plain;
    m_lastTextViewHTMLBody = html;
    Q_EMIT edited(plain, html);
    // Cleared on the turn after the latest edit, so a re-render carrying an edit's own values
    // never writes them back into the document.
    QTimer::singleShot(0, this, [this, version] {
        if (m_textViewUpdateVersion == version)
            m_isUpdatingFromTextView = false;
    });
}

void EmailRichTextEditor::contentsDidChange(int position, int removed, int added)
{
    // A change of formats alone reports as many characters added as removed.
    if (!m_caretFormat || added == removed)
        return;
    const QTextCharFormat format = *std::exchange(m_caretFormat, std::nullopt);
    if (removed != 0 || position != m_caretFormatPosition)
        return;
    // Styled as it comes in; what is typed after it takes the style of the text before the caret.
    QTextCursor typed(m_document);
    typed.setPosition(position);
    typed.setPosition(std::min(position + added, m_document->characterCount() - 1), QTextCursor::KeepAnchor);
    typed.mergeCharFormat(format);
}

void EmailRichTextEditor::caretDidMove()
{
    // The text area moves its caret after the document took the typed text.
    if (m_caretFormat && m_textArea && m_textArea->property("cursorPosition").toInt() != m_caretFormatPosition)
        m_caretFormat.reset();
}

void EmailRichTextEditor::focusIfRequested()
{
    if (!m_autofocus || !m_enabled || m_didAutofocus || !m_textArea || !m_document)
        return;
    m_didAutofocus = true;
    QPointer<QObject> textArea = m_textArea;
    QTimer::singleShot(0, this, [textArea] {
        if (!textArea)
            return;
        QMetaObject::invokeMethod(textArea, "forceActiveFocus");
        textArea->setProperty("cursorPosition", 0);
    });
}

void EmailRichTextEditor::toggleCharFormat(const std::function<bool(const QTextCharFormat &)> &isOn,
                                           const std::function<void(QTextCharFormat &, bool)> &set)
{
    if (!m_document || !m_textArea || !m_enabled)
        return;
    const int start = m_textArea->property("selectionStart").toInt();
    const int end = m_textArea->property("selectionEnd").toInt();
    if (end <= start) {
        // Nothing to style yet: the style waits for the text typed at the caret, as the text
        // would have been typed in it. A second toggle there takes it back.
        const int caret = std::clamp(m_textArea->property("cursorPosition").toInt(), 0,
                                     std::max(m_document->characterCount() - 1, 0));
        QTextCursor probe(m_document);
        probe.setPosition(caret);
        QTextCharFormat next = probe.charFormat();
        if (!m_caretFormat || m_caretFormatPosition != caret)
            m_caretFormat = QTextCharFormat();
        next.merge(*m_caretFormat);
        set(*m_caretFormat, !isOn(next));
        m_caretFormatPosition = caret;
        return;
    }
    m_caretFormat.reset();
    // On when any part of the selection lacks the style, as a text view's toggle does.
    bool allOn = true;
    for (int position = start + 1; position <= end && allOn; ++position) {
        QTextCursor probe(m_document);
        probe.setPosition(position);
        allOn = isOn(probe.charFormat());
    }
    QTextCursor cursor(m_document);
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    QTextCharFormat change;
    set(change, !allOn);
    cursor.beginEditBlock();
    cursor.mergeCharFormat(change);
    cursor.endEditBlock();
}

void EmailRichTextEditor::toggleBoldface()
{
    toggleCharFormat([](const QTextCharFormat &f) { return f.fontWeight() >= QFont::Bold; },
                     [](QTextCharFormat &f, bool on) { f.setFontWeight(on ? QFont::Bold : QFont::Normal); });
}

void EmailRichTextEditor::toggleItalics()
{
    toggleCharFormat([](const QTextCharFormat &f) { return f.fontItalic(); },
                     [](QTextCharFormat &f, bool on) { f.setFontItalic(on); });
}

void EmailRichTextEditor::toggleUnderline()
{
    toggleCharFormat([](const QTextCharFormat &f) { return f.fontUnderline(); },
                     [](QTextCharFormat &f, bool on) { f.setFontUnderline(on); });
}

QString EmailRichTextEditor::snippetAppendix(const QString &plainText, const QString &snippet, bool endsLine)
{
    QString appended;
    if (!plainText.isEmpty() && !plainText.endsWith(u'\n') && !snippet.startsWith(u'\n'))
        appended += u' ';
    appended += snippet;
    if (endsLine && !QString(plainText + appended).endsWith(u'\n'))
        appended += u'\n';
    return appended;
}

void EmailRichTextEditor::insertMarkdownSnippet(const QString &snippet, bool endsLine)
{
    if (!m_document)
        return;
    const QString appended = snippetAppendix(m_document->toPlainText(), snippet, endsLine);
    QTextCursor cursor(m_document);
    cursor.movePosition(QTextCursor::End);
    // A snippet is plain text: it does not take on the style of the run it follows.
    cursor.beginEditBlock();
    cursor.insertText(appended, QTextCharFormat());
    cursor.endEditBlock();
}

std::optional<QTextDocumentFragment> EmailRichTextEditor::importHTMLBody(const QString &body)
{
    const QString trimmed = body.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (!EmailRichTextQuotes::holdsQuote(trimmed))
        return readHTML(trimmed).fragment;
    // Each quote is read on its own and its blocks marked, so that the export finds it again
    // however the text around it was edited.
    QTextDocument assembled;
    QTextCursor cursor(&assembled);
    bool atStart = true;
    const auto startBlock = [&] {
        if (!std::exchange(atStart, false))
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    };
    for (const EmailRichTextQuotes::Segment &segment : EmailRichTextQuotes::segments(trimmed)) {
        if (segment.quote == 0)
            for (int empty = EmailRichTextQuotes::leadingEmptyParagraphs(segment.html); empty > 0; --empty)
                startBlock();
        const ReadHTML read = readHTML(segment.html);
        if (read.fragment.isEmpty())
            continue;
        startBlock();
        const int first = cursor.blockNumber();
        cursor.insertFragment(read.fragment);
        QTextCursor(assembled.findBlockByNumber(first)).setBlockFormat(read.firstBlockFormat);
        if (segment.quote > 0)
            EmailRichTextQuotes::markQuote(assembled, first, cursor.blockNumber(), segment.quote);
    }
    return QTextDocumentFragment(&assembled);
}

QString EmailRichTextEditor::exportHTMLBody(const QTextDocument &document)
{
    if (document.isEmpty())
        return QStringLiteral("<p></p>");
    if (!EmailRichTextQuotes::holdsQuoteMarks(document))
        return bodyHTML(document);
    // Each run of quoted blocks goes out as one quote, without what only showed it as one.
    QStringList parts;
    for (const EmailRichTextQuotes::Run &run : EmailRichTextQuotes::runs(document)) {
        const QTextBlock last = document.findBlockByNumber(run.last);
        QTextCursor range(document.findBlockByNumber(run.first));
        range.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        QTextDocument part;
        part.setDefaultFont(document.defaultFont());
        QTextCursor(&part).insertFragment(QTextDocumentFragment(range));
        EmailRichTextQuotes::removeQuoteShading(part);
        const QString html = part.isEmpty() ? QStringLiteral("<p></p>") : bodyHTML(part);
        parts.append(run.quote > 0 ? u"<blockquote>\n"_s + html + u"\n</blockquote>"_s : html);
    }
    return parts.join(u'\n');
}

QString EmailRichTextEditor::withoutEditorStyles(const QString &html)
{
    // The document's own properties ("-qt-block-indent", "-qt-paragraph-type", ...) mean nothing
    // to a mail reader, and the font family is the editor's (its template names the platform's
    // font): both go from every style attribute, and an attribute left empty goes whole.
    static const QRegularExpression styleAttribute(QStringLiteral(" style=\"([^\"]*)\""));
    QString cleaned;
    cleaned.reserve(html.size());
    qsizetype copied = 0;
    for (QRegularExpressionMatchIterator it = styleAttribute.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        cleaned += QStringView(html).mid(copied, match.capturedStart() - copied);
        copied = match.capturedEnd();
        QStringList kept;
        for (const QString &declaration : match.captured(1).split(u';', Qt::SkipEmptyParts)) {
            const QString trimmed = declaration.trimmed();
            const QString property = trimmed.section(u':', 0, 0).trimmed().toLower();
            if (trimmed.isEmpty() || property.startsWith(u"-qt-") || property == u"font-family")
                continue;
            kept.append(trimmed);
        }
        // Every line of a typed or pasted text is a paragraph of its own, each with the same four
        // zero margins and zero indent: said in one short declaration, the HTML stays in
        // proportion to the text.
        static const QStringList zeroMargins{QStringLiteral("margin-top:0px"), QStringLiteral("margin-bottom:0px"),
                                             QStringLiteral("margin-left:0px"), QStringLiteral("margin-right:0px")};
        if (std::all_of(zeroMargins.cbegin(), zeroMargins.cend(),
                        [&kept](const QString &m) { return kept.contains(m); })) {
            const qsizetype at = kept.indexOf(zeroMargins.first());
            kept.removeIf([](const QString &d) { return zeroMargins.contains(d) || d == u"text-indent:0px"; });
            kept.insert(std::min(at, kept.size()), QStringLiteral("margin:0"));
        }
        if (!kept.isEmpty())
            cleaned += QStringLiteral(" style=\"") + kept.join(u"; ") + QStringLiteral(";\"");
    }
    cleaned += QStringView(html).mid(copied);
    // A span left without a style carries nothing; the document never nests its spans.
    static const QRegularExpression bareSpan(QStringLiteral("<span>(.*?)</span>"),
                                             QRegularExpression::DotMatchesEverythingOption);
    cleaned.replace(bareSpan, QStringLiteral("\\1"));
    return cleaned;
}

} // namespace halvic
