#pragma once

#include "NativeAppModel.h"

#include <QtCore/QObject>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace halvic {

/// Feeds the generic product shell screen: the host's model as plain lists for the views,
/// the selected destination, and the only addresses the screen may open or load (https).
class HalvicNativeAppController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /// The model as its JSON document; a document that fails to decode leaves the previous
    /// model and sets `errorText`.
    Q_PROPERTY(QString modelJson READ modelJson WRITE setModelJson NOTIFY modelChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY modelChanged)
    Q_PROPERTY(QString identityId READ identityId NOTIFY modelChanged)
    Q_PROPERTY(QString productShortName READ productShortName NOTIFY modelChanged)
    Q_PROPERTY(QString productDisplayName READ productDisplayName NOTIFY modelChanged)
    Q_PROPERTY(QString wordmarkName READ wordmarkName NOTIFY modelChanged)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY modelChanged)
    Q_PROPERTY(QString headline READ headline NOTIFY modelChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY modelChanged)
    Q_PROPERTY(QString primaryActionTitle READ primaryActionTitle NOTIFY modelChanged)
    Q_PROPERTY(QString acceptanceActionTitle READ acceptanceActionTitle NOTIFY modelChanged)
    Q_PROPERTY(QVariantList statuses READ statuses NOTIFY modelChanged)
    Q_PROPERTY(QVariantList workItems READ workItems NOTIFY modelChanged)
    Q_PROPERTY(QVariantList capabilities READ capabilities NOTIFY modelChanged)
    Q_PROPERTY(QVariantList screenshotItems READ screenshotItems NOTIFY modelChanged)
    Q_PROPERTY(QVariantList comparisonItems READ comparisonItems NOTIFY modelChanged)
    /// Raw value of the selected destination: "today", "work", "wiki" or "settings".
    Q_PROPERTY(QString destination READ destination NOTIFY destinationChanged)
    /// Every destination in sidebar order, as {id, title, icon}.
    Q_PROPERTY(QVariantList destinations READ destinations CONSTANT)

public:
    using UrlOpener = std::function<void(const QUrl &)>;

    explicit HalvicNativeAppController(QObject *parent = nullptr);

    void setModel(NativeAppModel model);
    const NativeAppModel &model() const { return m_model; }
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    QString modelJson() const { return m_modelJson; }
    void setModelJson(const QString &json);
    QString errorText() const { return m_errorText; }
    QString identityId() const { return m_model.identity.id(); }
    QString productShortName() const { return m_model.identity.productShortName(); }
    QString productDisplayName() const { return m_model.identity.productDisplayName(); }
    QString wordmarkName() const { return HalvicProducts::wordmarkName(m_model.identity.product); }
    QString workspaceName() const { return m_model.workspaceName; }
    QString headline() const { return m_model.headline; }
    QString detail() const { return m_model.detail; }
    QString primaryActionTitle() const { return m_model.primaryActionTitle; }
    QString acceptanceActionTitle() const { return m_model.acceptanceActionTitle; }
    QVariantList statuses() const;
    QVariantList workItems() const;
    QVariantList capabilities() const;
    QVariantList screenshotItems() const;
    QVariantList comparisonItems() const;
    QString destination() const { return m_destination; }
    static QVariantList destinations();

    /// Selects a destination; an unknown raw value changes nothing.
    Q_INVOKABLE void choose(const QString &destination);
    /// Opens a source link in the browser; only https addresses are opened.
    Q_INVOKABLE bool openSource(const QUrl &url);
    /// The address a screenshot may be loaded from: the URL when it is https, else empty
    /// (the placeholder shows).
    Q_INVOKABLE static QUrl loadableImage(const QUrl &url);

Q_SIGNALS:
    void modelChanged();
    void destinationChanged();
    void urlOpened(const QUrl &url);

private:
    NativeAppModel m_model;
    QString m_modelJson;
    QString m_errorText;
    QString m_destination = QStringLiteral("today");
    UrlOpener m_openUrl;
};

} // namespace halvic
