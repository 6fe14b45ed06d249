// The protocol between instances on every display in use: the lock that serialises changes,
// the input and telepointer claims with their texts, and watching a server.
#include "controller/server.h"

namespace {

const ClaimState* claimOf(const ServerConfig* server, int kind) {
    const ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return nullptr;
    if (kind == 0)
        return &connection->inputClaim;
    if (kind == 1)
        return &connection->telepointerClaim;
    return nullptr;
}

} // namespace

int serverHasControl(const ServerConfig* server, int kind) {
    const ClaimState* claim = claimOf(server, kind);
    return claim != nullptr ? claim->held : 0;
}

int serverClaimMayTake(const ServerConfig* server, int kind, int which) {
    const ClaimState* claim = claimOf(server, kind);
    if (claim == nullptr)
        return 0;
    return which ? claim->mayTake : claim->outranks;
}

int serverTelepointerMulti(const ServerConfig* server) {
    return server->run.connection != nullptr ? server->run.connection->multi : 0;
}

int serverHoldsInput(const ServerConfig* server) {
    if (!serverHasControl(server, 0))
        return 0;
    return server->inputMode == INPUT_MODE_ON_ENTER ||
           (server->inputMode == INPUT_MODE_ON_TELEPOINTER_CLICKED &&
            server->run.telepointerClicked == 1);
}
