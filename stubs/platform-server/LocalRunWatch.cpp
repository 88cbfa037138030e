#include "stubs/platform-server/LocalRunWatch.h"

#include "stubs/platform-server/WatchStreams.h"

namespace stub {

void AddLocalRunWatchEntries(StreamService& streams) {
    // Watch ids are the rooms' numbers (4002 is "高手房", fa2 when typed). Both are served
    // by this server's data slot: the first as a match still being played (a segment more
    // with each status request, about one a second for one watcher), the second finished.
    StubWatchEntry live{{0x4A, 0x01}, 4002, u"高手对决", {u"阿强", u"小明"}, u"直播"};
    live.finished = 0;
    live.length = 40 * 60;
    live.servedHere = true;
    StubWatchEntry recorded{{0x4A, 0x02}, 4010, u"昨日决赛", {u"张三", u"李四", u"王五"}, u"录像"};
    recorded.length = 20 * 60;
    recorded.servedHere = true;
    streams.AddWatchEntry(live);
    streams.AddWatchEntry(recorded);
    streams.AddStream(live.streamId, LiveStream(ScriptedMatch(2, 40), 3, 1));
    streams.AddStream(recorded.streamId, FinishedStream(ScriptedMatch(3, 20)));
}

}  // namespace stub
