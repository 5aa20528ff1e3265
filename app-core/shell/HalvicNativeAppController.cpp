/*
 * Holds one product model and hands it to QML as variant lists, together with the selected
 * destination and the gate that lets only https addresses out. The model arrives ready-made
 * through setModel or as text through setModelJson; both replace m_model and emit modelChanged,
 * which makes QML read the getters again. The list getters build a fresh list from m_model on each
 * read, so nothing derived has to be kept in step. The selection is separate state with its own
 * signal, and a new model does not reset it.
 */
#include "HalvicNativeAppController.h"

#include "app-core/Logging.h"
#include "json/JsonDecodingError.h"
#include "json/JsonReader.h"

#include <QtGui/QDesktopServices>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// An absent URL becomes an empty string, so the view gets the same type either way and uses
// hasSource to tell the two apart.
QString urlText(const std::optional<QUrl> &url)
{
    return url ? url->toString(QUrl::FullyEncoded) : QString();
}

} // namespace

// Sets an identity up front so the identity getters have a product to describe before the first
// model arrives.
HalvicNativeAppController::HalvicNativeAppController(QObject *parent)
    : QObject(parent)
{
    m_model.identity = HalvicAppIdentity::emailMac;
}

// Clears any earlier decoding error, because the model now shown did not come from that text. The
// signal goes out even when the new model equals the old one.
void HalvicNativeAppController::setModel(NativeAppModel model)
{
    m_model = std::move(model);
    m_errorText.clear();
    Q_EMIT modelChanged();
}

void HalvicNativeAppController::setModelJson(const QString &json)
{
    // Setting the same text again does nothing, also when that text failed to decode: the error
    // stays as it is and no signal is sent.
    if (json == m_modelJson)
        return;
    // Stored before decoding, so after a failure modelJson returns the rejected text while the
    // lists still show the earlier model.
    m_modelJson = json;
    try {
        // Decoding finishes before the assignment starts, so an exception leaves m_model whole and
        // skips the clearing of the error.
        m_model = NativeAppModel::fromJson(json::parse(json.toUtf8()));
        m_errorText.clear();
    } catch (const JsonDecodingError &error) {
        m_errorText = u"The product model could not be read: "_s + error.message();
    }
    // Needed on the failure path too, since errorText shares this notify signal.
    Q_EMIT modelChanged();
}

// The map keys here and in the getters below are the names the views read, so renaming one means
// changing the QML as well.
QVariantList HalvicNativeAppController::statuses() const
{
    QVariantList list;
    for (const auto &item : m_model.statuses) {
        list.append(QVariantMap{{u"id"_s, item.id},
                                {u"title"_s, item.title},
                                {u"value"_s, item.value},
                                {u"detail"_s, item.detail},
                                {u"accent"_s, toRaw(item.accent)}});
    }
    return list;
}

QVariantList HalvicNativeAppController::workItems() const
{
    QVariantList list;
    for (const auto &item : m_model.workItems) {
        list.append(QVariantMap{{u"id"_s, item.id},
                                {u"title"_s, item.title},
                                {u"subtitle"_s, item.subtitle},
                                {u"detail"_s, item.detail},
                                {u"bucket"_s, item.bucket},
                                {u"accent"_s, toRaw(item.accent)}});
    }
    return list;
}

QVariantList HalvicNativeAppController::capabilities() const
{
    QVariantList list;
    for (const auto &item : m_model.capabilities) {
        list.append(QVariantMap{{u"id"_s, item.id},
                                {u"title"_s, item.title},
                                {u"detail"_s, item.detail},
                                {u"accent"_s, toRaw(item.accent)}});
    }
    return list;
}

QVariantList HalvicNativeAppController::screenshotItems() const
{
    QVariantList list;
    for (const auto &item : m_model.screenshotItems) {
        // imageSource is filtered here because the view loads it without asking; an http or
        // missing image becomes an empty URL. sourceURL goes out unfiltered, and openSource checks
        // it when it is opened.
        list.append(QVariantMap{{u"id"_s, item.id},
                                {u"title"_s, item.title},
                                {u"subtitle"_s, item.subtitle},
                                {u"detail"_s, item.detail},
                                {u"imageSource"_s, item.imageURL ? loadableImage(*item.imageURL) : QUrl()},
                                {u"sourceURL"_s, item.sourceURL},
                                {u"accent"_s, toRaw(item.accent)}});
    }
    return list;
}

QVariantList HalvicNativeAppController::comparisonItems() const
{
    QVariantList list;
    for (const auto &item : m_model.comparisonItems) {
        // Here sourceURL is optional and is passed as text, unlike the QUrl in the screenshot
        // entries.
        list.append(QVariantMap{{u"id"_s, item.id},
                                {u"title"_s, item.title},
                                {u"subtitle"_s, item.subtitle},
                                {u"primaryValue"_s, item.primaryValue},
                                {u"comparisonValue"_s, item.comparisonValue},
                                {u"evidence"_s, item.evidence},
                                {u"hasSource"_s, item.sourceURL.has_value()},
                                {u"sourceURL"_s, urlText(item.sourceURL)},
                                {u"accent"_s, toRaw(item.accent)}});
    }
    return list;
}

// The ids are the values m_destination may take, and the order defines the positions that
// destinationIndex returns.
QVariantList HalvicNativeAppController::destinations()
{
    auto entry = [](const QString &id, const QString &title, const QString &icon) {
        return QVariantMap{{u"id"_s, id}, {u"title"_s, title}, {u"icon"_s, icon}};
    };
    return {entry(u"today"_s, u"Today"_s, u"rectangle-grid-2x2"_s), entry(u"work"_s, u"Work"_s, u"tray-full"_s),
            entry(u"wiki"_s, u"Knowledge"_s, u"doc-text"_s), entry(u"settings"_s, u"Settings"_s, u"gearshape"_s)};
}

// Finds the position by comparing ids, so "wiki" gives 2; an id that is not listed falls back to
// the first entry.
int HalvicNativeAppController::destinationIndex() const
{
    const QVariantList all = destinations();
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all.at(i).toMap().value(u"id"_s).toString() == m_destination)
            return int(i);
    }
    return 0;
}

void HalvicNativeAppController::choose(const QString &destination)
{
    if (destination == m_destination)
        return;
    // The signal is sent after m_destination is set, so a handler that reads the property sees the
    // new value.
    for (const QVariant &known : destinations()) {
        if (known.toMap().value(u"id"_s).toString() == destination) {
            m_destination = destination;
            Q_EMIT destinationChanged();
            return;
        }
    }
}

bool HalvicNativeAppController::openSource(const QUrl &url)
{
    // Model texts come from the host and may come from anywhere; only web pages are opened.
    if (!url.isValid() || url.scheme() != "https"_L1 || url.host().isEmpty()) {
        qCWarning(lcAppCore) << "refused to open a source that is not https";
        return false;
    }
    // An injected opener replaces the desktop browser entirely. Returning true means the address
    // passed the check and was handed on, not that a page was shown.
    if (m_openUrl)
        m_openUrl(url);
    else
        QDesktopServices::openUrl(url);
    Q_EMIT urlOpened(url);
    return true;
}

QUrl HalvicNativeAppController::loadableImage(const QUrl &url)
{
    if (url.isValid() && url.scheme() == "https"_L1 && !url.host().isEmpty())
        return url;
    return {};
}

} // namespace halvic
