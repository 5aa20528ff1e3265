#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFormat>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickTextDocument>

#include <functional>
#include <optional>

class QMimeData;
class QTextDocumentFragment;

namespace halvic {

/// The body field of the composer: keeps a rich-text document and the composer's two body
/// values, the plain text and its HTML, in step without either direction feeding the other.
///
/// The composer's values reach the document when the editor is made and whenever they change
/// from outside; every edit of the document goes back as `edited`. The document belongs to a
/// QML text area (`textArea`, whose selection, focus and input-method state the editor reads);
/// it holds no script and, like a text view that imports no graphics, no images.
class EmailRichTextEditor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /// The text area's document.
    Q_PROPERTY(QQuickTextDocument *textDocument READ textDocument WRITE setTextDocument NOTIFY textDocumentChanged)
    /// The text area itself: its selection, focus and pre-edit text.
    Q_PROPERTY(QObject *textArea READ textArea WRITE setTextArea NOTIFY textAreaChanged)
    /// The composer's plain text.
    Q_PROPERTY(QString plainText READ plainText WRITE setPlainText NOTIFY plainTextChanged)
    /// The composer's HTML: a string, or null when it has none.
    Q_PROPERTY(QVariant htmlBody READ htmlBodyVariant WRITE setHtmlBodyVariant NOTIFY htmlBodyChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    /// Take the keyboard focus once, as soon as the editor is enabled.
    Q_PROPERTY(bool autofocus READ autofocus WRITE setAutofocus NOTIFY autofocusChanged)
    /// A sentence for the user about the last paste or drop the body refused; empty when none.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    /// The head of the document that an HTML body is read into.
    static const QString composerHTMLTemplate;
    static const QString composerHTMLClosing;

    /// The most characters one paste or drop brings into the body. The text area lays out and
    /// shapes the whole document at once, with a layout of its own for every line: past this, one
    /// paste would hold the window for seconds and grow the process by hundreds of megabytes.
    static constexpr qsizetype largestPaste = 1'000'000;
    /// Its HTML may say the same text at several times the length.
    static constexpr qsizetype largestPastedHTML = 4 * largestPaste;

    explicit EmailRichTextEditor(QObject *parent = nullptr);
    ~EmailRichTextEditor() override;

    QQuickTextDocument *textDocument() const { return m_quickDocument; }
    void setTextDocument(QQuickTextDocument *document);
    QObject *textArea() const { return m_textArea; }
    void setTextArea(QObject *textArea);
    /// For a document without a text area (tests, or an editor made before its view).
    void setDocument(QTextDocument *document);
    QTextDocument *document() const { return m_document; }

    const QString &plainText() const { return m_plainText; }
    void setPlainText(const QString &plainText);
    const std::optional<QString> &htmlBody() const { return m_htmlBody; }
    void setHtmlBody(const std::optional<QString> &htmlBody);
    QVariant htmlBodyVariant() const;
    void setHtmlBodyVariant(const QVariant &htmlBody);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool autofocus() const { return m_autofocus; }
    void setAutofocus(bool autofocus);
    const QString &notice() const { return m_notice; }

    /// Whether a paste or drop of `data` would bring more into the body than it takes at once.
    static bool isTooLargeToPaste(const QMimeData *data);

    /// Brings the document in line with the bound values unless one of the skip rules holds.
    /// Runs by itself one event-loop turn after a bound value changed.
    Q_INVOKABLE void updateViews();

    /// Toggle a style on the text area's selection; with nothing selected, on what is typed next
    /// at the caret.
    Q_INVOKABLE void toggleBoldface();
    Q_INVOKABLE void toggleItalics();
    Q_INVOKABLE void toggleUnderline();

    /// Appends a snippet at the end of the body through the document, so that the plain text
    /// and the HTML both carry it: a space first when the body ends in a word and the snippet
    /// does not begin a line, a line feed after it when `endsLine`.
    Q_INVOKABLE void insertMarkdownSnippet(const QString &snippet, bool endsLine);
    /// What that insertion appends to `plainText`.
    static QString snippetAppendix(const QString &plainText, const QString &snippet, bool endsLine);

    /// The HTML document read for a body, with no images or background images; absent when blank.
    static std::optional<QTextDocumentFragment> importHTMLBody(const QString &body);
    /// "<p></p>" for an empty document, otherwise the whole document as HTML.
    static QString exportHTMLBody(const QTextDocument &document);
    /// `html` without the editor's own style properties: the document's private ones and fonts.
    static QString withoutEditorStyles(const QString &html);

    // --- State of the two directions, for the tests of their rules. ---
    bool isUpdatingFromTextView() const { return m_isUpdatingFromTextView; }
    const std::optional<QString> &lastAppliedPlainText() const { return m_lastAppliedPlainText; }
    const std::optional<QString> &lastAppliedHTMLBody() const { return m_lastAppliedHTMLBody; }
    qint64 textViewUpdateVersion() const { return m_textViewUpdateVersion; }
    int applyCount() const { return m_applyCount; }

Q_SIGNALS:
    /// The user changed the text: the new plain text and HTML (null when the export failed).
    void edited(const QString &plainText, const QVariant &htmlBody);
    void textDocumentChanged();
    void textAreaChanged();
    void plainTextChanged();
    void htmlBodyChanged();
    void enabledChanged();
    void autofocusChanged();
    void noticeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleUpdate();
    void attach(QTextDocument *document);
    void applyBoundText(bool preservingSelection);
    bool shouldSkipSync() const;
    void textDidChange();
    void focusIfRequested();
    bool refusesInsertion(const QMimeData *data);
    void setNotice(const QString &notice);
    void toggleCharFormat(const std::function<bool(const QTextCharFormat &)> &isOn,
                          const std::function<void(QTextCharFormat &, bool)> &set);
    bool hasMarkedText() const;
    void contentsDidChange(int position, int removed, int added);
    Q_SLOT void caretDidMove();

    QPointer<QQuickTextDocument> m_quickDocument;
    QPointer<QTextDocument> m_document;
    QPointer<QObject> m_textArea;
    QString m_plainText;
    std::optional<QString> m_htmlBody;
    bool m_enabled = true;
    bool m_autofocus = false;
    QString m_notice;

    bool m_updateScheduled = false;
    bool m_applying = false;
    bool m_isUpdatingFromTextView = false;
    bool m_didAutofocus = false;
    std::optional<QString> m_lastAppliedPlainText;
    std::optional<QString> m_lastAppliedHTMLBody;
    std::optional<QString> m_lastTextViewPlainText;
    std::optional<QString> m_lastTextViewHTMLBody;
    /// What the document said after the last apply or edit.
    QString m_renderedPlainText;
    QString m_renderedHTMLBody;
    /// A style asked for at the caret with nothing selected, and where: the text typed there next
    /// takes it, and a move of the caret first drops it.
    std::optional<QTextCharFormat> m_caretFormat;
    int m_caretFormatPosition = -1;
    qint64 m_textViewUpdateVersion = 0;
    int m_applyCount = 0;
};

} // namespace halvic
