// The model's commands and focus requests, held by EmailWorkspaceCommands.
#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceCommands.h"
#include "EmailWorkspaceMailActions.h"

namespace halvic {

void EmailWorkspaceViewModel::startUndoLastAction()
{
    m_commands->startUndoLastAction();
}

void EmailWorkspaceViewModel::startMailCommandsRefresh()
{
    m_commands->startMailCommandsRefresh();
}

// Command and identity go on unchanged and nothing is checked here, so a rule about which commands
// may run has to live in m_commands.
void EmailWorkspaceViewModel::handle(EmailAppCommand command, const HalvicAppIdentity &identity)
{
    m_commands->handle(command, identity);
}

void EmailWorkspaceViewModel::requestSearchFocus()
{
    m_commands->requestSearchFocus();
}

void EmailWorkspaceViewModel::openThread(const EmailThreadProjection &thread)
{
    m_commands->openThread(thread);
}

// Hands out a reference rather than a copy, so a caller that may start further commands while it
// walks the list should take its own copy first.
const QList<std::shared_ptr<WorkspaceTask<>>> &EmailWorkspaceViewModel::commandTasks() const
{
    return m_commands->commandTasks();
}

int EmailWorkspaceViewModel::searchFocusRequest() const
{
    return m_commands->searchFocusRequest();
}

// The number is passed on as given; no range check or comparison with the current value happens at
// this level.
void EmailWorkspaceViewModel::setSearchFocusRequest(int request)
{
    m_commands->setSearchFocusRequest(request);
}

int EmailWorkspaceViewModel::commandFocusRequest() const
{
    return m_commands->commandFocusRequest();
}

int EmailWorkspaceViewModel::allMailSearchFocusHandledRequest() const
{
    return m_commands->allMailSearchFocusHandledRequest();
}

void EmailWorkspaceViewModel::setAllMailSearchFocusHandledRequest(int request)
{
    m_commands->setAllMailSearchFocusHandledRequest(request);
}

// Lets a caller derive the new value from the old one in a single call, for example with a
// callback that adds 1 to the int it is given, instead of pairing the getter with the setter.
void EmailWorkspaceViewModel::modifyAllMailSearchFocusHandledRequest(const std::function<void(int &)> &change)
{
    m_commands->modifyAllMailSearchFocusHandledRequest(change);
}

int EmailWorkspaceViewModel::allMailCommandFocusHandledRequest() const
{
    return m_commands->allMailCommandFocusHandledRequest();
}

void EmailWorkspaceViewModel::setAllMailCommandFocusHandledRequest(int request)
{
    m_commands->setAllMailCommandFocusHandledRequest(request);
}

bool EmailWorkspaceViewModel::allMailSearchIsFocused() const
{
    return m_commands->allMailSearchIsFocused();
}

void EmailWorkspaceViewModel::setAllMailSearchIsFocused(bool focused)
{
    m_commands->setAllMailSearchIsFocused(focused);
}

} // namespace halvic
