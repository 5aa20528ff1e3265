#include "EmailThreadRowModel.h"

namespace halvic {

EmailThreadRowModel::EmailThreadRowModel() : m_fields(std::make_shared<const EmailThreadRowFields>()) {}

EmailThreadRowModel::EmailThreadRowModel(EmailThreadRowFields fields)
    : m_fields(std::make_shared<const EmailThreadRowFields>(std::move(fields)))
{
}

EmailThreadRowModel EmailThreadRowModel::withThread(EmailThreadProjection thread) const
{
    EmailThreadRowFields fields = *m_fields;
    fields.thread = std::move(thread);
    return EmailThreadRowModel(std::move(fields));
}

} // namespace halvic
