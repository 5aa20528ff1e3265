// A desktop session's manager as a program of its own, for runs of the real application under it:
// it speaks the X session management protocol (libSM over ICE), as the desktop's manager does at
// a logout.
//
//   halvic_session_manager --environment FILE
//
// Once it listens, FILE gets SESSION_MANAGER=ADDRESS (its local socket only), written whole. Each
// client that registers gets the first save a manager sends a new client (local, no shutdown, no
// interaction). A line "end" on standard input ends the session: every registered client is asked
// to save both its data and its state for a shutdown, interaction allowed, not fast; once each has
// answered, each is told to die, and the program ends once every client has closed its connection:
// with 0 when each answered the save with success, else 1. What happens is written to standard
// output, one line an event ("registered ID", "save-yourself-done ID success", "die ID",
// "closed ID", "session ended"). A client still connected a minute after the end, or input that
// ends before the session does, ends the program with 1.

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Phase { Registering, FirstSave, Idle, Saving, Dying };

struct Client
{
    SmsConn connection = nullptr;
    IceConn ice = nullptr;
    std::string id;
    Phase phase = Phase::Registering;
    bool saved = false;
};

std::vector<IceConn> pendingIce; // accepted, not yet an XSMP client
std::vector<Client *> clients;
bool sessionEnding = false;
bool everySaveSucceeded = true;

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

Client *clientOf(SmsConn connection)
{
    for (Client *client : clients)
        if (client->connection == connection)
            return client;
    return nullptr;
}

// Once every client has answered the shutdown's save, each is told to die.
void dieOnceEveryClientSaved()
{
    for (Client *client : clients)
        if (!client->saved || client->phase == Phase::Dying)
            return;
    for (Client *client : clients) {
        client->phase = Phase::Dying;
        say("die " + client->id);
        SmsDie(client->connection);
    }
}

void forget(Client *client)
{
    say("closed " + client->id);
    // A client that leaves before it has saved for the shutdown has not saved.
    if (sessionEnding && !client->saved)
        everySaveSucceeded = false;
    std::erase(clients, client);
    SmsCleanUp(client->connection);
    IceSetShutdownNegotiation(client->ice, False);
    IceCloseConnection(client->ice);
    delete client;
    if (sessionEnding)
        dieOnceEveryClientSaved();
}

void askToSaveForShutdown(Client *client)
{
    client->phase = Phase::Saving;
    say("save-yourself " + client->id);
    SmsSaveYourself(client->connection, SmSaveBoth, True, SmInteractStyleAny, False);
}

void endSession()
{
    sessionEnding = true;
    say("ending the session");
    for (Client *client : clients)
        if (client->phase == Phase::Idle)
            askToSaveForShutdown(client);
}

Status registerClient(SmsConn connection, SmPointer, char *previousId)
{
    Client *client = clientOf(connection);
    char *id = SmsGenerateClientID(connection);
    client->id = id ? id : "1halvic-session-client";
    std::free(id);
    std::free(previousId);
    if (!SmsRegisterClientReply(connection, client->id.data()))
        return 0;
    say("registered " + client->id);
    // A manager's first save of a new client: its state, no shutdown.
    client->phase = Phase::FirstSave;
    SmsSaveYourself(connection, SmSaveLocal, False, SmInteractStyleNone, False);
    return 1;
}

void interactRequest(SmsConn connection, SmPointer, int)
{
    say("interact " + clientOf(connection)->id);
    SmsInteract(connection);
}

void interactDone(SmsConn connection, SmPointer, Bool cancelShutdown)
{
    say("interact-done " + clientOf(connection)->id + (cancelShutdown ? " cancel" : ""));
}

void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool)
{
}

void saveYourselfPhase2Request(SmsConn connection, SmPointer)
{
    SmsSaveYourselfPhase2(connection);
}

void saveYourselfDone(SmsConn connection, SmPointer, Bool success)
{
    Client *client = clientOf(connection);
    say("save-yourself-done " + client->id + (success ? " success" : " failure"));
    if (client->phase == Phase::FirstSave) {
        SmsSaveComplete(connection);
        client->phase = Phase::Idle;
        if (sessionEnding)
            askToSaveForShutdown(client);
        return;
    }
    if (client->phase != Phase::Saving)
        return;
    client->saved = true;
    everySaveSucceeded = everySaveSucceeded && success;
    dieOnceEveryClientSaved();
}

void closeConnection(SmsConn connection, SmPointer, int count, char **reasons)
{
    SmFreeReasons(count, reasons);
    forget(clientOf(connection));
}

void setProperties(SmsConn, SmPointer, int count, SmProp **properties)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}

void deleteProperties(SmsConn, SmPointer, int count, char **names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void getProperties(SmsConn connection, SmPointer)
{
    SmsReturnProperties(connection, 0, nullptr);
}

Status newClient(SmsConn connection, SmPointer, unsigned long *mask, SmsCallbacks *callbacks, char **)
{
    auto *client = new Client;
    client->connection = connection;
    client->ice = SmsGetIceConnection(connection);
    std::erase(pendingIce, client->ice);
    clients.push_back(client);
    std::memset(callbacks, 0, sizeof *callbacks);
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_done.callback = interactDone;
    callbacks->save_yourself_request.callback = saveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = saveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = getProperties;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
        | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
        | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
        | SmsGetPropertiesProcMask;
    return 1;
}

// No cookies: only a process of this host, over the local socket, gets in.
Bool localOnly(char *hostName)
{
    return hostName && std::strncmp(hostName, "local/", 6) == 0;
}

// A client that goes away is closed by the loop; the library's default would end this program.
void ignoreIoError(IceConn)
{
}

void dropIce(IceConn ice)
{
    for (Client *client : clients)
        if (client->ice == ice) {
            forget(client);
            return;
        }
    std::erase(pendingIce, ice);
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--environment") != 0) {
        std::fprintf(stderr, "usage: %s --environment FILE\n", argv[0]);
        return 2;
    }
    IceSetIOErrorHandler(ignoreIoError);
    // A write to a client that has just gone is an error of that connection, not this program's end.
    std::signal(SIGPIPE, SIG_IGN);
    char error[256] = {};
    if (!SmsInitialize("halvic", "1.0", newClient, nullptr, localOnly, sizeof error, error)) {
        std::fprintf(stderr, "halvic_session_manager: %s\n", error);
        return 1;
    }
    int listenCount = 0;
    IceListenObj *listeners = nullptr;
    if (!IceListenForConnections(&listenCount, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "halvic_session_manager: %s\n", error);
        return 1;
    }
    std::string address;
    for (int i = 0; i < listenCount; ++i) {
        IceSetHostBasedAuthProc(listeners[i], localOnly);
        char *id = IceGetListenConnectionString(listeners[i]);
        if (std::strncmp(id, "local/", 6) == 0)
            address += (address.empty() ? "" : ",") + std::string(id);
        std::free(id);
    }
    if (address.empty()) {
        std::fprintf(stderr, "halvic_session_manager: no local socket to listen on\n");
        return 1;
    }
    const std::string file = argv[2];
    const std::string partial = file + ".partial";
    FILE *out = std::fopen(partial.c_str(), "w");
    if (!out || std::fprintf(out, "SESSION_MANAGER=%s\n", address.c_str()) < 0 || std::fclose(out) != 0
        || std::rename(partial.c_str(), file.c_str()) != 0) {
        std::perror("halvic_session_manager");
        return 1;
    }
    say("listening on " + address);

    using Clock = std::chrono::steady_clock;
    Clock::time_point endedAt;
    bool inputOpen = true;
    std::string input;
    for (;;) {
        if (sessionEnding && clients.empty() && pendingIce.empty()) {
            say("session ended");
            break;
        }
        if (sessionEnding && Clock::now() - endedAt > std::chrono::minutes(1)) {
            say("a client did not leave within a minute of the session's end");
            return 1;
        }
        std::vector<pollfd> fds;
        if (inputOpen)
            fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (int i = 0; i < listenCount; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        std::vector<IceConn> watched = pendingIce;
        for (Client *client : clients)
            watched.push_back(client->ice);
        for (IceConn ice : watched)
            fds.push_back({IceConnectionNumber(ice), POLLIN, 0});
        if (poll(fds.data(), fds.size(), 1000) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("halvic_session_manager: poll");
            return 1;
        }
        std::size_t at = 0;
        if (inputOpen) {
            if (fds[at].revents) {
                char buffer[256];
                const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
                if (count <= 0) {
                    if (!sessionEnding) {
                        say("input ended before the session did");
                        return 1;
                    }
                    inputOpen = false;
                } else {
                    input.append(buffer, std::size_t(count));
                }
                for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
                    const std::string line = input.substr(0, end);
                    input.erase(0, end + 1);
                    if (line == "end" && !sessionEnding) {
                        endedAt = Clock::now();
                        endSession();
                    }
                }
            }
            ++at;
        }
        for (int i = 0; i < listenCount; ++i, ++at) {
            if (!fds[at].revents)
                continue;
            IceAcceptStatus status;
            if (IceConn ice = IceAcceptConnection(listeners[i], &status); ice && status == IceAcceptSuccess)
                pendingIce.push_back(ice);
        }
        for (IceConn ice : watched) {
            const pollfd &fd = fds[at++];
            if (!fd.revents)
                continue;
            // The connection may have been closed by a callback of an earlier one.
            bool known = std::find(pendingIce.begin(), pendingIce.end(), ice) != pendingIce.end();
            for (Client *client : clients)
                known = known || client->ice == ice;
            if (!known)
                continue;
            const IceProcessMessagesStatus status = IceProcessMessages(ice, nullptr, nullptr);
            if (status == IceProcessMessagesIOError)
                dropIce(ice);
            else if (status == IceProcessMessagesConnectionClosed)
                std::erase(pendingIce, ice);
            else if (IceConnectionStatus(ice) == IceConnectRejected || IceConnectionStatus(ice) == IceConnectIOError)
                dropIce(ice);
        }
    }
    IceFreeListenObjs(listenCount, listeners);
    return everySaveSucceeded ? 0 : 1;
}
