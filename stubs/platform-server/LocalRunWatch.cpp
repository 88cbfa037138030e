#include "stubs/platform-server/LocalRunWatch.h"

namespace stub {

void AddLocalRunWatchEntries(StreamService& streams) {
    // Watch ids are the rooms' numbers (4002 is "高手房", fa2 when typed).
    streams.AddWatchEntry({{0x4A, 0x01}, 4002, u"高手对决", {u"阿强", u"小明"}, u"直播"});
    streams.AddWatchEntry({{0x4A, 0x02}, 4010, u"昨日决赛", {u"张三", u"李四", u"王五"}, u"录像"});
}

}  // namespace stub
