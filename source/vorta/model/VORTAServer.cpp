#include "vorta/model/VORTAServer.h"

#include "model/MCSVORTAServer.h"

namespace ferrow {

VORTAServer VORTAServer::from(const MCSVORTAServer &server)
{
    return {server.ipver(), server.addr(), server.port(), server.proto(), server.altPort(), server.altProto()};
}

} // namespace ferrow
