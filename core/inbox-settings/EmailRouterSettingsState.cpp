/*
 * Presents the view model's router link, pairing code and bot configuration as display text and
 * starts the router actions on that model. The getters compute their result from the model at each
 * call, and one changed signal makes them all be read again. The one text held here is
 * m_localError, set when saveConnection() refuses an address itself and shown ahead of the model's
 * error. isConfigured(), hasBehavior() and hasPairingCode() act as guards: the other methods call
 * them before they dereference the model's optionals.
 */
#include "EmailRouterSettingsState.h"

#include "InboxBotConfigurationEditorState.h"
#include "InboxSettingsText.h"

#include "cloud/inbox-records/InboxRecordSupport.h"
#include "core/overview/EmailZoomableInboxViewModel.h"
#include "core/overview/InboxOverviewDateText.h"

#include <QtCore/QLocale>
#include <QtCore/QTimeZone>
#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Formats with the default locale and the system time zone as they are at the time of the call.
QString dateText(qint64 timestamp)
{
    return InboxOverviewDateText::abbreviatedDateShortTime(halvicInboxDate(timestamp), QLocale(),
                                                           QTimeZone::systemTimeZone());
}

QVariantMap statusRow(const QString &label, const QString &value)
{
    return {{u"label"_s, label}, {u"value"_s, value}};
}

} // namespace

EmailRouterSettingsState::EmailRouterSettingsState(QObject *parent)
    : QObject(parent)
{
}

void EmailRouterSettingsState::setModel(EmailZoomableInboxViewModel *model)
{
    if (m_model == model)
        return;
    // Also removes the lambda connected to errorMessageChanged below, because that connection has
    // this object as its context.
    if (m_model)
        m_model->disconnect(this);
    m_model = model;
    if (model) {
        // The list needs member pointers of one type, so a signal with different parameters has to
        // be connected on its own.
        for (auto signal :
             {&EmailZoomableInboxViewModel::routerConnectionChanged, &EmailZoomableInboxViewModel::configurationChanged,
              &EmailZoomableInboxViewModel::pairingCodeChanged, &EmailZoomableInboxViewModel::isMutatingChanged})
            connect(model, signal, this, &EmailRouterSettingsState::changed);
        // The local refusal is cleared before changed goes out; otherwise errorMessage() would
        // still return it and hide the model's new error.
        connect(model, &EmailZoomableInboxViewModel::errorMessageChanged, this, [this] {
            m_localError.clear();
            Q_EMIT changed();
        });
    }
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

QString EmailRouterSettingsState::chipText() const
{
    // An absent model is presented like an absent connection. Detail line and colour use the same
    // mapping, which keeps the three consistent.
    return routerStatePresentation(m_model ? m_model->routerConnection() : std::nullopt).chipText;
}

QString EmailRouterSettingsState::detailLine() const
{
    return routerStatePresentation(m_model ? m_model->routerConnection() : std::nullopt).detailLine;
}

QString EmailRouterSettingsState::stateColor() const
{
    return routerStatePresentation(m_model ? m_model->routerConnection() : std::nullopt).color;
}

bool EmailRouterSettingsState::isConfigured() const
{
    // Needs a model, a connection record and that record's configured flag; a record alone is not
    // enough.
    return m_model && m_model->routerConnection() && m_model->routerConnection()->configured;
}

QVariantList EmailRouterSettingsState::statusRows() const
{
    if (!isConfigured())
        return {};
    // The dereference is valid only because isConfigured() has just found a record.
    const HalvicRouterConnectionRecord &link = *m_model->routerConnection();
    QVariantList rows;
    if (link.webhookHost)
        rows.append(statusRow(u"Routine"_s, *link.webhookHost));
    // Only the last four characters are available here, and they are masked for display.
    if (link.senderKeyLastFour)
        rows.append(statusRow(u"Sender key"_s, maskedSenderKey(*link.senderKeyLastFour)));
    if (link.lastWakeAcceptedAt)
        rows.append(statusRow(u"Wakeup accepted"_s, dateText(*link.lastWakeAcceptedAt)));
    // The acknowledgement comes from the bot configuration, not from the link, so it needs its own
    // check. A configured link without a configuration therefore gives at most three rows.
    const auto &configuration = m_model->configuration();
    if (configuration && configuration->bot.pairing.lastAcknowledgedAt)
        rows.append(statusRow(u"Router acknowledged"_s, dateText(*configuration->bot.pairing.lastAcknowledgedAt)));
    return rows;
}

QString EmailRouterSettingsState::routerError() const
{
    // An error stored on a link that is not configured is not shown.
    return isConfigured() ? m_model->routerConnection()->lastError.value_or(QString()) : QString();
}

bool EmailRouterSettingsState::hasBehavior() const
{
    return m_model && m_model->configuration().has_value();
}

QString EmailRouterSettingsState::behaviorOwner() const
{
    if (!hasBehavior())
        return {};
    const BotConfigurationRecord &bot = m_model->configuration()->bot;
    return ownerCaption(bot.managedBy, bot.revision);
}

QString EmailRouterSettingsState::behaviorInstructions() const
{
    return hasBehavior() ? m_model->configuration()->bot.routerInstructions : QString();
}

QString EmailRouterSettingsState::behaviorCounts() const
{
    if (!hasBehavior())
        return {};
    const BotConfigurationRecord &bot = m_model->configuration()->bot;
    return botCountsLine(bot.targetBots.size(), bot.capabilities.size());
}

bool EmailRouterSettingsState::behaviorIsUserManaged() const
{
    return hasBehavior() && m_model->configuration()->bot.managedBy == InboxManagedBy::user;
}

bool EmailRouterSettingsState::hasPairingCode() const
{
    return m_model && m_model->pairingCode().has_value();
}

QString EmailRouterSettingsState::pairingCode() const
{
    return hasPairingCode() ? m_model->pairingCode()->code : QString();
}

QString EmailRouterSettingsState::pairingInstruction() const
{
    if (!hasPairingCode())
        return {};
    // Relies on the hasPairingCode() check above. The expiry is put in the user's time zone, so it
    // can be compared with a local clock.
    const HalvicRouterPairingCode &code = *m_model->pairingCode();
    const QString expiry =
        InboxOverviewDateText::shortTime(halvicInboxDate(code.expiresAt), QLocale(), QTimeZone::systemTimeZone());
    return u"In your Router Bot, send \u201CCall pair_router with code "_s + code.code + u"\u201D before "_s + expiry
        + u". Pairing becomes active only after the webhook run claims and acknowledges the nonce."_s;
}

bool EmailRouterSettingsState::isMutating() const
{
    return m_model && m_model->isMutating();
}

QString EmailRouterSettingsState::errorMessage() const
{
    // While a local refusal is set it takes precedence, even if the model has an error of its own.
    if (!m_localError.isEmpty())
        return m_localError;
    return m_model ? m_model->errorMessage().value_or(QString()) : QString();
}

void EmailRouterSettingsState::saveConnection(const QString &webhookURL, const QString &senderKey)
{
    if (!m_model)
        return;
    // The address is refused here only when the model has a client. Without one the call goes on
    // to connectRouter(), and its result decides which signal follows.
    if (!isAcceptableRouterWebhook(webhookURL) && m_model->hasClient()) {
        m_localError = invalidConnectionText;
        // Emitted after the message is set and before connectionRefused, so a handler of the
        // refusal can already read the text.
        Q_EMIT changed();
        Q_EMIT connectionRefused();
        return;
    }
    // Cleared before the model is called, so an earlier refusal cannot mask an error from this
    // attempt.
    m_localError.clear();
    const QPointer<EmailRouterSettingsState> self(this);
    // This object is the context because the result matters here: true emits connectionSaved,
    // false connectionRefused. The actions below use the model as context and ignore the outcome.
    QCoro::connect(m_model->connectRouter(webhookURL, senderKey, CancellationToken()), this, [self](bool saved) {
        if (self)
            Q_EMIT saved ? self->connectionSaved() : self->connectionRefused();
    });
}

void EmailRouterSettingsState::createPairingCode()
{
    if (m_model)
        QCoro::connect(m_model->createRouterPairingCode(CancellationToken()), m_model.data(), [] {});
}

void EmailRouterSettingsState::refreshStatus()
{
    if (m_model)
        QCoro::connect(m_model->refreshSettings(CancellationToken()), m_model.data(), [] {});
}

void EmailRouterSettingsState::disconnectRouter()
{
    if (m_model)
        QCoro::connect(m_model->disconnectRouter(CancellationToken()), m_model.data(), [] {});
}

void EmailRouterSettingsState::returnBehaviorToZovo()
{
    // Passes the bot record held by the model at the time of the call; without a configuration
    // nothing is sent.
    if (hasBehavior())
        QCoro::connect(m_model->returnBotManagementToZovo(m_model->configuration()->bot, CancellationToken()),
                       m_model.data(), [](bool) {});
}

InboxBotConfigurationEditorState *EmailRouterSettingsState::makeBehaviorEditor(QObject *parent)
{
    // Callers must expect null when there is no configuration to edit.
    if (!hasBehavior())
        return nullptr;
    return new InboxBotConfigurationEditorState(m_model, m_model->configuration()->bot, parent);
}

} // namespace halvic
