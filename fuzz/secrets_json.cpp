// secrets.json as the secret store reads it: a JSON object whose string members are the secrets
// (anything else is skipped). What it keeps must save to text that saves the same again.
#include "FuzzSupport.h"

#include "history/JSONFileStore.h"

#include <map>
#include <string>

namespace {

using namespace quorvane;

using Secrets = std::map<std::string, std::string>;

Secrets readSecrets(std::string_view bytes) {
    Secrets values;
    const auto json = storefile::parse(bytes);
    if (!json || !json->is_object())
        return values;
    for (const auto& [name, value] : json->items())
        if (value.is_string())
            values.emplace(name, value.get<std::string>());
    return values;
}

std::string saveSecrets(const Secrets& values) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [key, text] : values)
        json[key] = text;
    return storefile::dump(json);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Secrets first = readSecrets(fuzz::bytesOf(data, size));
    const std::string saved = saveSecrets(first);
    fuzz::check(saveSecrets(readSecrets(saved)) == saved, "a second save gives other text");
    return 0;
}
