#include "kelvorn/tool/JsonText.h"

#include <algorithm>

namespace kelvorn::tool {

// The indented text with every array of numbers on one line, so that genes and weights stay readable.
std::string Dump(const nlohmann::ordered_json& document) {
    const std::string indented = document.dump(2);
    std::string text;
    text.reserve(indented.size());
    bool inString = false;
    for (std::size_t i = 0; i < indented.size(); ++i) {
        const char c = indented[i];
        if (inString) {
            text += c;
            if (c == '\\') text += indented[++i];  // an escaped character, possibly a quote
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        const std::size_t close = c == '[' ? indented.find_first_of("[]{\"", i + 1) : std::string::npos;
        if (close == std::string::npos || indented[close] != ']') {
            text += c;
            continue;
        }
        // Only numbers up to the closing bracket: join them with ", ".
        std::string items;
        for (std::size_t at = i + 1;;) {
            const std::size_t begin = indented.find_first_not_of(" \n,", at);
            if (begin >= close) break;
            const std::size_t end = std::min(indented.find_first_of(" \n,", begin), close);
            if (!items.empty()) items += ", ";
            items.append(indented, begin, end - begin);
            at = end;
        }
        text += "[" + items + "]";
        i = close;
    }
    return text + "\n";
}

nlohmann::ordered_json ErrorJson(const evaluation::FourDecimal& error) {
    if (error.IsEmpty()) return nullptr;
    return error.ToDouble();
}

nlohmann::ordered_json SettingsJson(const evaluation::NetworkParameters& parameters) {
    return nlohmann::ordered_json{
        {"learning_rate", parameters.LearningRate},
        {"momentum", parameters.Momentum},
        {"neurons", parameters.Neurons},
        {"epochs", parameters.Epochs},
    };
}

}  // namespace kelvorn::tool
