// Reading and judging a controller's reply: any bytes end in a result or a failure text.
#include "common/socket_io.h"
#include "controller_link/reply_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = socketHolding(data, size);
    SocketReader reader(fd, 50, 2 * 1024 * 1024);
    bool connectionEnds = false;
    const ControllerReply reply = readControllerReply(reader, 1024 * 1024, connectionEnds);
    FUZZ_CHECK(reply.outcome == Outcome::Ok ? reply.error.isEmpty() : !reply.error.isEmpty());
    if (reply.outcome == Outcome::Ok)
        FUZZ_CHECK(size_t(reply.body.size()) <= size);
    else
        FUZZ_CHECK(connectionEnds);
    ::close(fd);
    return 0;
}
