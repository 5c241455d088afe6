#pragma once

#include "fileprovider/ItemTypes.h"

#include <QString>

namespace ferrow::provider {

// A set of changed fields for log lines: "[.contents, .filename]", in the fields' bit order;
// bits outside the eleven known fields are not written.
QString describeItemFields(fileprovider::ItemFields fields);

} // namespace ferrow::provider
