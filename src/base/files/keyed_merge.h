// The merge of a keyed store that two programs write (the application and the developer tool on
// one configuration folder): under the file's lock, each writer reads the file again and puts
// only its own changes over it.
//   base:   the records as this process last read or wrote them,
//   mine:   the records this process holds now,
//   theirs: the records as stored now.
// A key whose record in mine differs from base (added, changed, or removed) is this process's
// change and goes over theirs; every other key is as theirs has it. So a key another program
// removed stays removed unless this process changed it, and a key this process removed is
// removed whatever the other program did with it.
#pragma once

#include <map>

namespace ombrel::base {

// True when mine holds a change of key against base: added, removed or another record.
template <class Map>
bool KeyChanged(const Map& base, const Map& mine, const typename Map::key_type& key) {
  auto was = base.find(key);
  auto now = mine.find(key);
  if (was == base.end() || now == mine.end()) return (was == base.end()) != (now == mine.end());
  return !(was->second == now->second);
}

// What the file holds after this process's save.
template <class Map>
Map MergeKeyed(const Map& base, const Map& mine, const Map& theirs) {
  Map out = theirs;
  for (const auto& [key, record] : mine) {
    if (KeyChanged(base, mine, key)) out.insert_or_assign(key, record);
  }
  for (const auto& [key, record] : base) {
    if (!mine.contains(key)) out.erase(key);
  }
  return out;
}

// The base after theirs is taken in while mine's changes are still to be saved: theirs, except
// that every key mine changed keeps its old base, so it stays a change against the new base.
template <class Map>
Map RebaseKeyed(const Map& base, const Map& mine, const Map& theirs) {
  Map out = theirs;
  auto keepOld = [&](const typename Map::key_type& key) {
    if (!KeyChanged(base, mine, key)) return;
    auto was = base.find(key);
    if (was == base.end()) out.erase(key);
    else out.insert_or_assign(key, was->second);
  };
  for (const auto& [key, record] : mine) keepOld(key);
  for (const auto& [key, record] : base) {
    if (!mine.contains(key)) keepOld(key);
  }
  return out;
}

}  // namespace ombrel::base
