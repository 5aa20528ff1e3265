/*
 * Gives the row types their constructors and withThread under one rule: a thread handle built here
 * never holds a null pointer, and a row does so only in the header's Unfilled form. Default
 * construction and a null argument both land on a shared empty value made on first use, so readers
 * dereference without a check.
 */
#include "EmailThreadRowModel.h"

namespace halvic {

namespace {

// Placeholder rows (a list sized before it is filled) share one empty value.
const std::shared_ptr<const EmailThreadRowFields> &emptyFields()
{
    static const auto empty = std::make_shared<const EmailThreadRowFields>();
    return empty;
}

const std::shared_ptr<const EmailThreadProjection> &emptyThread()
{
    static const auto empty = std::make_shared<const EmailThreadProjection>();
    return empty;
}

} // namespace

const std::shared_ptr<const EmailThreadRowSharedTexts> &EmailThreadRowFields::emptyTexts()
{
    static const auto empty = std::make_shared<const EmailThreadRowSharedTexts>();
    return empty;
}

EmailRowThread::EmailRowThread()
    : m_thread(emptyThread())
{
}

EmailRowThread::EmailRowThread(EmailThreadProjection thread)
    : m_thread(std::make_shared<const EmailThreadProjection>(std::move(thread)))
{
}

EmailRowThread::EmailRowThread(std::shared_ptr<const EmailThreadProjection> thread)
    : m_thread(thread ? std::move(thread) : emptyThread())
{
}

EmailThreadRowModel::EmailThreadRowModel()
    : m_fields(emptyFields())
{
}

EmailThreadRowModel::EmailThreadRowModel(EmailThreadRowFields fields)
    : m_fields(std::make_shared<const EmailThreadRowFields>(std::move(fields)))
{
}

EmailThreadRowModel::EmailThreadRowModel(std::shared_ptr<const EmailThreadRowFields> fields)
    : m_fields(fields ? std::move(fields) : emptyFields())
{
}

EmailThreadRowModel EmailThreadRowModel::withThread(EmailThreadProjection thread) const
{
    // Copies the row's fields but not its texts, which stay shared through their pointer. Only the
    // copy is changed, since other rows may hold the same fields.
    EmailThreadRowFields fields = *m_fields;
    fields.thread = std::move(thread);
    return EmailThreadRowModel(std::move(fields));
}

} // namespace halvic
