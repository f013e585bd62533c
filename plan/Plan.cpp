/*
 * Formats a source place as "file:line" for plan messages.
 */
#include "plan/Plan.h"

namespace plan {

std::string PlaceText(const SourcePlace& place) {
    return place.file + ":" + std::to_string(place.line);
}

}  // namespace plan
