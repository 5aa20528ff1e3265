/*
 * Turns a product and a list of folder names into a directory on disk, created on demand below a
 * base folder, and carries the result as a small value that converts to and from JSON. Resolution
 * cleans the caller's names, asks the provider for the base, builds the root URL and then creates
 * the missing folders one level at a time. Failures leave as an exception holding a kind and the
 * URL concerned, from which the message for the user is built.
 */
#include "LocalContentRoot.h"

#include "foundation/FileNames.h"
#include "json/JsonReader.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

constexpr auto familyFolderName = "Halvic"_L1;

// Folders below the base hold mail and state of one user: they are created private to that
// user, whatever the process umask says. Folders that already exist are left as they are.
bool makePrivatePath(const QString &base, const QStringList &components)
{
    QDir dir(base);
    // dir moves down after each component, so the checks below concern a direct child of the
    // folder reached so far.
    for (const QString &component : components) {
        const QFileInfo info(dir.filePath(component));
        if (!info.exists()) {
            const bool made = dir.mkdir(component, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            // Another thread or process may have made it in the meantime.
            if (!made && !QFileInfo(dir.filePath(component)).isDir())
                return false;
        } else if (!info.isDir()) {
            // Something other than a folder already has this name; it is left in place and the
            // whole path is refused.
            return false;
        }
        if (!dir.cd(component))
            return false;
    }
    return true;
}

} // namespace

QJsonObject LocalContentRoot::toJson() const
{
    // The fully encoded form is what the strict parsing in fromJson() expects to read back.
    return QJsonObject{{u"product"_s, toRaw(product)}, {u"rootURL"_s, rootURL.toString(QUrl::FullyEncoded)}};
}

LocalContentRoot LocalContentRoot::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    return LocalContentRoot{
        reader.required(u"product"_s, json::enumeration(fromRaw<HalvicProduct>)),
        QUrl(reader.string(u"rootURL"_s), QUrl::StrictMode),
    };
}

LocalContentRootError::LocalContentRootError(Kind kind, QUrl url)
    : m_kind(kind)
    , m_url(std::move(url))
{
}

QString LocalContentRootError::displayMessage() const
{
    switch (m_kind) {
    case Kind::unableToCreateRoot:
        return u"Unable to create the local content root at "_s + m_url.toLocalFile() + u"."_s;
    case Kind::applicationSupportUnavailable:
        return u"The application support folder at "_s + m_url.toLocalFile() + u" is unavailable."_s;
    }
    Q_UNREACHABLE();
    return {};
}

// An empty provider is replaced here, so resolution can call the member unchecked; calling an
// empty std::function would throw.
LocalContentRootResolver::LocalContentRootResolver(ApplicationSupportProvider applicationSupportURL)
    : m_applicationSupportURL(applicationSupportURL ? std::move(applicationSupportURL)
                                                    : ApplicationSupportProvider(&defaultApplicationSupportURL))
{
}

QUrl LocalContentRootResolver::defaultApplicationSupportURL()
{
    // The generic data folder (not the per-application one) so the family's applications share
    // the "Halvic" folder.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // mkpath also succeeds for a folder that already exists, so only an unknown or uncreatable
    // location ends here.
    if (path.isEmpty() || !QDir().mkpath(path))
        throw LocalContentRootError(LocalContentRootError::Kind::applicationSupportUnavailable,
                                    QUrl::fromLocalFile(path));
    return QUrl::fromLocalFile(path);
}

LocalContentRoot LocalContentRootResolver::resolveProductContentRoot(HalvicProduct product, const QString &workspaceId,
                                                                     const QString &contentDirectory) const
{
    return resolveSharedContentRoot(product, {workspaceId, contentDirectory});
}

LocalContentRoot LocalContentRootResolver::resolveSharedContentRoot(HalvicProduct product,
                                                                    const QStringList &pathComponents) const
{
    // The first two names come from the program and go in as they are; only the caller's are
    // sanitised. An empty list resolves to the product's own folder.
    QStringList components{familyFolderName, HalvicProducts::workspaceFolderName(product)};
    for (const QString &component : pathComponents)
        components.append(sanitizedPathComponent(component));

    const QString base = m_applicationSupportURL().toLocalFile();
    const QUrl root = QUrl::fromLocalFile(QDir(base).filePath(components.join(u'/')));
    // The error names the full root, whichever level failed; levels created before the failure
    // stay on disk.
    if (!makePrivatePath(base, components))
        throw LocalContentRootError(LocalContentRootError::Kind::unableToCreateRoot, root);
    return LocalContentRoot{product, root};
}

QString LocalContentRootResolver::sanitizedPathComponent(const QString &component)
{
    const QString replaced = replacingUnsafeNameCharacters(component.trimmed());
    // Runs of hyphens collapse and those at the ends vanish: "a--b-" splits into "a" and "b" and
    // becomes "a-b", while "---" leaves no parts and becomes "default".
    const QString joined = replaced.split(u'-', Qt::SkipEmptyParts).join(u'-');
    return joined.isEmpty() ? u"default"_s : joined;
}

} // namespace halvic
