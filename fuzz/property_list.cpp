// Property lists (XML and binary): whatever parses must be walkable by the accessors every reader
// uses, within the decoder's limits.
#include "FuzzSupport.h"

#include "base/PropertyList.h"

#include <cstdlib>

namespace {

using namespace quorvane;

// Visits every node below the root, and the depth grows by one per level of arrays or
// dictionaries.
void walk(plist_t node, int depth) {
    // The root is at depth 0, so a node one level past maxPropertyListDepth is still allowed and
    // any deeper one fails.
    fuzz::check(depth <= maxPropertyListDepth + 1, "nesting past the limit");
    (void)plistString(node);
    (void)plistNumber(node);
    (void)plistDate(node);
    // The three accessors above run on every node whatever its type, so each has to cope with
    // nodes of the wrong kind.
    switch (plist_get_node_type(node)) {
    case PLIST_ARRAY:
        for (plist_t item : plistArrayItems(node))
            walk(item, depth + 1);
        break;
    case PLIST_DICT: {
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            // The iterator reports its end with a null value; the key is freed there too, in case
            // one was handed over.
            plist_dict_next_item(node, iter, &key, &value);
            if (value == nullptr) {
                std::free(key);
                break;
            }
            fuzz::check(key != nullptr, "a dictionary item without a key");
            // Looking each key up again must find an item, which checks the iteration against the
            // dictionary's own lookup.
            fuzz::check(plist_dict_get_item(node, key) != nullptr,
                        "a key that does not find its item");
            // The key is freed before the recursion, so each key is freed as soon as it has been
            // used.
            std::free(key);
            walk(value, depth + 1);
        }
        std::free(iter);
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const PropertyList root = parsePropertyList(fuzz::bytesOf(data, size));
    // Text that does not parse gives an empty root, and nothing is walked.
    if (root)
        walk(root.get(), 0);
    return 0;
}
