/*
 * Capitalises stored name bytes, so names differing in case share keys.
 */
#include "disk/fat/short_name_table.h"

ShortNameKey short_name_key(const Byte* name) {
  ShortNameKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = ascii_upper(name[i]);
  return key;
}
