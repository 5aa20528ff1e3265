#pragma once

#include "HalvicAppIdentity.h"
#include "foundation/UserFacingError.h"

#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <functional>

namespace halvic {

/// A product's local content folder; it exists when the resolver returns it.
struct LocalContentRoot
{
    HalvicProduct product = HalvicProduct::email;
    QUrl rootURL;

    QJsonObject toJson() const;
    static LocalContentRoot fromJson(const QJsonValue &value);
};

class LocalContentRootError : public UserFacingError
{
public:
    enum class Kind {
        unableToCreateRoot,
        /// The user's application-support folder itself could not be found or created.
        applicationSupportUnavailable,
    };

    LocalContentRootError(Kind kind, QUrl url);

    Kind kind() const { return m_kind; }
    const QUrl &url() const { return m_url; }
    QString displayMessage() const override;

private:
    Kind m_kind;
    QUrl m_url;
};

/// The one place that knows the family folder: resolves and creates
/// <application support>/Halvic/<product>/<sanitised components…>.
/// Holds no mutable state; copies may be used from any thread.
class LocalContentRootResolver
{
public:
    /// Yields the base folder or throws; called once per resolution, from any thread.
    using ApplicationSupportProvider = std::function<QUrl()>;

    /// Without a provider the user's application-support folder is used (created when missing).
    explicit LocalContentRootResolver(ApplicationSupportProvider applicationSupportURL = {});

    LocalContentRoot resolveProductContentRoot(HalvicProduct product, const QString &workspaceId,
                                               const QString &contentDirectory) const;
    LocalContentRoot resolveSharedContentRoot(HalvicProduct product, const QStringList &pathComponents) const;

    /// Makes one path component a single safe folder name: never empty, ".", ".." or a path.
    static QString sanitizedPathComponent(const QString &component);
    static QUrl defaultApplicationSupportURL();

private:
    ApplicationSupportProvider m_applicationSupportURL;
};

} // namespace halvic
