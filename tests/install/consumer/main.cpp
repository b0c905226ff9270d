// Links the installed driver and runs one read through its exports.
#include <dvpdriver.h>

#include <cstdio>

int main()
{
    ComInfo info{};
    info.maxPerRequest = 16;
    info.defaultStation = 1;
    info.retryLimit = 1;
    info.localNode = 1;
    SetComInfo(&info);
    PlcVar var;
    var.ownerNode = 1;
    var.areaType = AreaD;
    var.address = 0;
    var.count = 10;
    var.station = 1;
    AddListReadVar(&var);
    SendFrame *frame = ComCommunication();
    if (!frame)
        return 1;
    std::printf("%s", frame->request.constData());
    return QueryFinishFlag() == 1 ? 0 : 1;
}
