/*
 * Keeps a flat list of connected mail accounts that starts from the local cache and is replaced by
 * the cloud's answer when a listing succeeds. Reload and disconnect start coroutines that run at
 * once up to their first network wait and then return to the caller. The rest runs later, after
 * checking that the model still exists and that the signed-in owner is unchanged. The setters emit
 * on a real change, and one summary signal covers the texts, accent and count derived from several
 * fields. Colours live in a separate local store and are joined to the accounts by id.
 */
#include "EmailConnectionsViewModel.h"

#include "EmailAccountColorStore.h"
#include "EmailBackendAccountStore.h"
#include "EmailCloudAuth.h"
#include "MailAccountColorCode.h"
#include "cloud/context/HalvicCloudConfiguration.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "core/model/EmailAccountAccent.h"
#include "core/model/EmailFreshnessPolicy.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"
#include "foundation/UserFacingError.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtGui/QDesktopServices>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcConnections, "halvic.email.connections", QtInfoMsg)

namespace halvic {

namespace {

const QString notConfiguredText = u"Halvic Cloud is not configured for this build."_s;

// The cast is resolved at run time, so an error caught as std::exception still gives its display
// message when it is also a UserFacingError. Other errors show their what() text, read as UTF-8.
QString connectionFailureText(const std::exception &error)
{
    if (const auto *userFacing = dynamic_cast<const UserFacingError *>(&error))
        return userFacing->displayMessage();
    return QString::fromUtf8(error.what());
}

QString providerWord(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail: return u"Gmail"_s;
    case MailProvider::outlook: return u"Outlook"_s;
    case MailProvider::imap: return u"IMAP"_s;
    }
    // Reached for a value outside the three enumerators, which gives an empty word.
    return {};
}

// The order of the tests matters: an account that both needs a reconnect and has a sync failure
// gets the reconnect sentence. The last line covers accounts that need attention for another
// reason and falls back on their status label.
QString attentionSentence(const EmailBackendAccount &account)
{
    if (account.needsReconnect)
        return account.displayAddress() + u": Reconnect required; provider authorization has expired."_s;
    if (account.hasSyncFailure())
        return account.displayAddress()
            + u": Sync failed in Halvic Cloud; provider authorization is still connected."_s;
    return account.displayAddress() + u": "_s + account.statusLabel() + u'.';
}

bool isOpenableUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    return url.scheme() == u"https" || (url.scheme() == u"http" && isLoopbackHost(url.host()));
}

} // namespace

/// The cloud calls, as coroutines with access to the model's state.
struct EmailConnectionsOperations
{
    // The pointer is taken by value so that it lives in the coroutine frame. The caller must pass
    // a live model, since self is used without a check until the first co_await.
    static QCoro::Task<> reload(QPointer<EmailConnectionsViewModel> self)
    {
        const bool authorized =
            self->m_environment.cloudAccessIsAuthorized ? self->m_environment.cloudAccessIsAuthorized() : false;
        self->setCloudAuthorized(authorized);
        if (!authorized) {
            // Signed out, the rows come from the cache. The old error is cleared because
            // statusText puts an error before the sign-in prompt and would otherwise hide it.
            self->setConnections(self->cachedWithColors());
            self->setErrorMessage(std::nullopt);
            co_return;
        }
        // This copy keeps the client alive through the wait, even if the model and its environment
        // are destroyed meanwhile.
        std::shared_ptr<HalvicMailCloudClient> client = self->m_environment.client;
        if (!client) {
            // No error is set here, because statusText reports a missing client by itself.
            self->setConnections(self->cachedWithColors());
            co_return;
        }
        self->setBusy(true);
        // A reply that lands after a sign-out or under another owner belongs to nobody here.
        const std::optional<QString> owner = self->currentOwner();
        QList<MailAccountDto> records;
        // The catch block records the text instead of showing it, because the model may be gone by
        // then and self has to be tested first.
        std::optional<QString> failure;
        try {
            auto awaited = co_await client->listAccounts();
            records = std::move(awaited);
        } catch (const std::exception &error) {
            failure = connectionFailureText(error);
        }
        // The model can be deleted during the wait, which turns the QPointer null. Nothing of the
        // model may be touched before this test.
        if (!self)
            co_return;
        // The rows, the cache and the error stay as they are on this path; just the busy flag is
        // taken back. Saving here would store one owner's accounts while another is signed in.
        if (self->currentOwner() != owner) {
            qCInfo(lcConnections, "Dropping an account listing that arrived after the signed-in owner changed.");
            self->setBusy(false);
            co_return;
        }
        if (failure) {
            // A failed listing keeps the rows already shown and adds the message to them.
            self->setErrorMessage(failure);
            self->setBusy(false);
            co_return;
        }
        QList<EmailBackendAccount> accounts;
        accounts.reserve(records.size());
        // The colour is looked up locally by record id and handed to the conversion, so a choice
        // made with updateColor survives a fresh listing.
        for (const MailAccountDto &record : std::as_const(records))
            accounts.append(EmailBackendAccount::fromDto(record, self->m_environment.colorStore->colorCode(record.id)));
        self->setConnections(accounts);
        // The saved list is what cachedWithColors reads at the next start or when a reload finds
        // the user signed out.
        self->m_environment.accountStore->save(accounts);
        self->setErrorMessage(std::nullopt);
        self->setBusy(false);
    }

    // The account id is taken by value because the caller's string may be gone once the coroutine
    // resumes. Rows are not removed here: after the cloud confirms, a full reload fetches the new
    // list.
    static QCoro::Task<> disconnect(QPointer<EmailConnectionsViewModel> self, QString accountId)
    {
        const bool authorized =
            self->m_environment.cloudAccessIsAuthorized ? self->m_environment.cloudAccessIsAuthorized() : false;
        self->setCloudAuthorized(authorized);
        std::shared_ptr<HalvicMailCloudClient> client = self->m_environment.client;
        // Without access or a client this ends silently; the refreshed flag and statusText already
        // explain the state.
        if (!authorized || !client)
            co_return;
        self->setBusy(true);
        // Taken before the request so that the answer can be matched against the owner who asked
        // for it.
        const std::optional<QString> owner = self->currentOwner();
        std::optional<QString> failure;
        try {
            co_await client->disconnectAccount(accountId);
        } catch (const std::exception &error) {
            failure = connectionFailureText(error);
        }
        if (!self)
            co_return;
        if (self->currentOwner() != owner) {
            qCInfo(lcConnections, "Dropping a disconnect answer that arrived after the signed-in owner changed.");
            self->setBusy(false);
            co_return;
        }
        if (failure) {
            self->setErrorMessage(failure);
            self->setBusy(false);
            co_return;
        }
        // Busy stays on from the disconnect into the listing, so the panel shows one continuous
        // operation. A successful listing also clears an earlier error.
        co_await reload(self);
        // The reload returns early without touching the busy flag when access or the client has
        // gone in the meantime. Without this line the panel would then stay on "Loading".
        if (self)
            self->setBusy(false);
    }
};

EmailConnectionsViewModel::EmailConnectionsViewModel(QObject *parent)
    : EmailConnectionsViewModel(applicationEnvironment(), parent)
{
}

// Both stores must be set, because cachedWithColors dereferences them during construction. The
// clock and the URL opener get defaults here, while an empty authorization check counts as not
// authorized and an empty owner function as no owner.
EmailConnectionsViewModel::EmailConnectionsViewModel(Environment environment, QObject *parent)
    : QAbstractListModel(parent)
    , m_environment(std::move(environment))
{
    if (!m_environment.now)
        m_environment.now = [] { return Date::now(); };
    if (!m_environment.openUrl)
        m_environment.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    m_isCloudAuthorized = m_environment.cloudAccessIsAuthorized ? m_environment.cloudAccessIsAuthorized() : false;
    m_connections = cachedWithColors();
}

EmailConnectionsViewModel::~EmailConnectionsViewModel() = default;

EmailConnectionsViewModel::Environment EmailConnectionsViewModel::applicationEnvironment()
{
    // Function statics, because the environment holds plain pointers to the stores. They are built
    // once, shared by the models that use this environment, and live until the program ends.
    static EmailAccountColorStore colorStore(UserDefaults::standard());
    static EmailBackendAccountStore accountStore(UserDefaults::standard());
    Environment environment;
    if (auto configured = HalvicMailCloudClient::configuredFromEnvironment())
        environment.client = std::make_shared<HalvicMailCloudClient>(std::move(*configured));
    environment.colorStore = &colorStore;
    environment.accountStore = &accountStore;
    // Without hosted sign-in the cloud's own configuration decides; otherwise the sign-in does.
    environment.cloudAccessIsAuthorized = [] {
        // Where hosted sign-in is unavailable this is true whatever the sign-in state; where it is
        // available the user has to be signed in.
        return !EmailCloudAuth::isAvailable() || EmailCloudAuth::currentState().isSignedIn;
    };
    environment.currentOwner = [] { return EmailCloudAuth::currentState().localStorageOwner(); };
    environment.integrationsUrl = backendIntegrationsURL();
    return environment;
}

std::optional<QUrl> EmailConnectionsViewModel::backendIntegrationsURL()
{
    const HalvicCloudConfiguration configuration = HalvicCloudConfiguration::load(
        Bundle::main(), HalvicCloudEnvironmentOverrides::processGatedEnvironment(), QCoreApplication::arguments());
    if (!configuration.baseURL)
        return std::nullopt;
    QUrl url = *configuration.baseURL;
    QString path = url.path();
    // The slash is added when missing so that a base path is extended instead of run together:
    // "/app" becomes "/app/settings/integrations", and an empty path becomes
    // "/settings/integrations".
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + u"settings/integrations"_s);
    return url;
}

std::optional<QString> EmailConnectionsViewModel::currentOwner() const
{
    return m_environment.currentOwner ? m_environment.currentOwner() : std::nullopt;
}

QList<EmailBackendAccount> EmailConnectionsViewModel::cachedWithColors() const
{
    return m_environment.colorStore->applyingColors(m_environment.accountStore->load());
}

int EmailConnectionsViewModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, meaning an actual row, has no children.
    return parent.isValid() ? 0 : int(m_connections.size());
}

QHash<int, QByteArray> EmailConnectionsViewModel::roleNames() const
{
    return {
        {AccountIdRole, "accountId"},
        {DisplayAddressRole, "displayAddress"},
        {ConnectionDetailRole, "connectionDetail"},
        {StatusLabelRole, "statusLabel"},
        {StatusToneRole, "statusTone"},
        {ColorCodeRole, "colorCode"},
        {AccountColorRole, "accountColor"},
        {NeedsReconnectRole, "needsReconnect"},
    };
}

QVariant EmailConnectionsViewModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid, out-of-range and child indexes before at() is reached, which requires a row
    // within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EmailBackendAccount &account = m_connections.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case DisplayAddressRole: return account.displayAddress();
    case AccountIdRole: return account.id;
    case ConnectionDetailRole: return connectionDetail(account);
    case StatusLabelRole: return account.statusLabel();
    case StatusToneRole: return statusTone(account);
    case ColorCodeRole: return colorCode(account);
    case AccountColorRole: return color(account);
    case NeedsReconnectRole: return account.needsReconnect;
    default: return {};
    }
}

void EmailConnectionsViewModel::setConnections(const QList<EmailBackendAccount> &connections)
{
    // Skipping an equal list avoids a model reset, which would make views rebuild their rows and
    // lose their current item for nothing.
    if (m_connections == connections)
        return;
    beginResetModel();
    m_connections = connections;
    endResetModel();
    Q_EMIT summaryChanged();
}

// A plain flag and not a counter: the first operation to finish clears it.
void EmailConnectionsViewModel::setBusy(bool busy)
{
    if (m_isBusy == busy)
        return;
    m_isBusy = busy;
    Q_EMIT isBusyChanged();
    Q_EMIT summaryChanged();
}

void EmailConnectionsViewModel::setCloudAuthorized(bool authorized)
{
    if (m_isCloudAuthorized == authorized)
        return;
    m_isCloudAuthorized = authorized;
    Q_EMIT isCloudAuthorizedChanged();
    Q_EMIT summaryChanged();
}

void EmailConnectionsViewModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
    Q_EMIT summaryChanged();
}

// The first match wins: error, missing client, missing sign-in, accounts needing attention,
// healthy list, empty list.
QString EmailConnectionsViewModel::statusText() const
{
    if (m_errorMessage)
        return *m_errorMessage;
    if (!m_environment.client)
        return notConfiguredText;
    if (!m_isCloudAuthorized)
        return u"Sign in to Halvic Cloud to load connected mail accounts."_s;
    QStringList sentences;
    for (const EmailBackendAccount &account : m_connections) {
        // At most two accounts are described, in list order. With three in need of attention, the
        // third is left out here but still counted in valueText.
        if (account.needsAttention() && sentences.size() < 2)
            sentences.append(attentionSentence(account));
    }
    if (!sentences.isEmpty())
        return sentences.join(u' ');
    if (!m_connections.isEmpty())
        return u"Accounts sync through the Halvic Email backend; providers stay the source of truth."_s;
    return u"Connect Gmail, Outlook, or iCloud in the Halvic Email web app."_s;
}

// Busy hides an error here, while statusText goes on showing it. With five accounts of which two
// need attention the result is "3 Synced / 2 Attention".
QString EmailConnectionsViewModel::valueText() const
{
    if (m_isBusy)
        return u"Loading"_s;
    if (m_errorMessage)
        return u"Needs Attention"_s;
    const qsizetype total = m_connections.size();
    const qsizetype attention =
        std::count_if(m_connections.cbegin(), m_connections.cend(),
                      [](const EmailBackendAccount &account) { return account.needsAttention(); });
    if (attention > 0)
        return QString::number(total - attention) + u" Synced / "_s + QString::number(attention) + u" Attention"_s;
    if (total == 0)
        return u"No Accounts"_s;
    return QString::number(total) + u" Synced"_s;
}

QString EmailConnectionsViewModel::accent() const
{
    if (m_isBusy)
        return u"blue"_s;
    if (m_errorMessage)
        return u"amber"_s;
    const bool attention = std::any_of(m_connections.cbegin(), m_connections.cend(),
                                       [](const EmailBackendAccount &account) { return account.needsAttention(); });
    // An empty list is amber too, so green means at least one account and none needing attention.
    if (attention || m_connections.isEmpty())
        return u"amber"_s;
    return u"green"_s;
}

// A stored code that cannot be normalized is treated like a missing one and gives the default
// derived from provider and id, so a row has a colour before the user picks one.
QString EmailConnectionsViewModel::colorCode(const EmailBackendAccount &account) const
{
    if (const auto code = MailAccountColorCode::normalized(account.colorCode))
        return *code;
    return EmailAccountAccent::defaultCode(account.provider, account.id);
}

QColor EmailConnectionsViewModel::color(const EmailBackendAccount &account) const
{
    return EmailAccountAccent::color(colorCode(account));
}

QString EmailConnectionsViewModel::connectionDetail(const EmailBackendAccount &account) const
{
    const QString provider = providerWord(account.provider);
    // The last success is preferred; the last sync time stands in when no success is recorded.
    const std::optional<Date> synced = account.lastSuccessAt ? account.lastSuccessAt : account.lastSyncAt;
    // Dereferences synced, so it may be called only where synced has been found set, as both uses
    // below do.
    const auto age = [&] { return EmailFreshnessPolicy::relativeAgeText(*synced, m_environment.now()); };
    if (account.needsReconnect)
        return provider + u" · sync failing — reconnect this account"_s;
    if (account.hasSyncFailure())
        return provider + u" · sync failed; "_s + (synced ? u"last synced "_s + age() : u"no successful sync yet"_s)
            + u"; retrying"_s;
    return provider + u" · "_s + (synced ? u"synced "_s + age() : u"not synced yet"_s);
}

// Reconnect is tested before sync failure, as in connectionDetail, so the tone and the detail line
// agree. A status of "disconnected" in any letter case is danger, and a status that matches
// nothing is a warning.
QString EmailConnectionsViewModel::statusTone(const EmailBackendAccount &account) const
{
    if (account.needsReconnect)
        return u"danger"_s;
    if (account.hasSyncFailure())
        return u"warning"_s;
    if (account.isSyncHealthy())
        return u"success"_s;
    if (account.status.compare(u"disconnected"_s, Qt::CaseInsensitive) == 0)
        return u"danger"_s;
    return u"warning"_s;
}

void EmailConnectionsViewModel::reload()
{
    // The lambda captures nothing and takes its data as parameters, which are copied into the
    // coroutine frame. Captures would sit in the temporary lambda object and dangle after the
    // first suspension. The finishing signal also follows the early returns, so a waiting listener
    // is released in those cases too.
    [](QPointer<EmailConnectionsViewModel> self) -> QCoro::Task<> {
        co_await EmailConnectionsOperations::reload(self);
        if (self)
            Q_EMIT self->operationFinished();
    }(this);
}

// Inside this class the name hides QObject::disconnect, so removing a signal connection here needs
// the qualified name.
void EmailConnectionsViewModel::disconnect(const QString &accountId)
{
    [](QPointer<EmailConnectionsViewModel> self, QString accountId) -> QCoro::Task<> {
        co_await EmailConnectionsOperations::disconnect(self, accountId);
        if (self)
            Q_EMIT self->operationFinished();
    }(this, accountId);
}

void EmailConnectionsViewModel::openIntegrationsPage()
{
    // The message is the same for an absent address and for one that isOpenableUrl refuses.
    if (!m_environment.integrationsUrl || !isOpenableUrl(*m_environment.integrationsUrl)) {
        setErrorMessage(notConfiguredText);
        return;
    }
    m_environment.openUrl(*m_environment.integrationsUrl);
}

void EmailConnectionsViewModel::updateColor(const QString &code, const QString &accountId)
{
    const auto normalized = MailAccountColorCode::normalized(code);
    // An unusable code changes nothing: neither the store nor the row is touched.
    if (!normalized)
        return;
    m_environment.colorStore->setColorCode(normalized, accountId);
    const QList<EmailBackendAccount> recoloured = m_environment.colorStore->applyingColors(m_connections);
    // The list is assigned without a model reset because applying colours leaves the rows in
    // place. Just the two colour roles of one row are announced, and summaryChanged is not needed
    // since no summary text depends on a colour.
    if (recoloured != m_connections) {
        m_connections = recoloured;
        const qsizetype row = rowOf(accountId);
        if (row >= 0)
            Q_EMIT dataChanged(index(int(row)), index(int(row)), {ColorCodeRole, AccountColorRole});
    }
    m_environment.accountStore->save(m_connections);
}

qsizetype EmailConnectionsViewModel::rowOf(const QString &accountId) const
{
    for (qsizetype i = 0; i < m_connections.size(); ++i) {
        if (m_connections.at(i).id == accountId)
            return i;
    }
    // Returned for an id not in the list; updateColor then skips the row signal but has already
    // stored the colour.
    return -1;
}

} // namespace halvic
