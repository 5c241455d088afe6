#pragma once

#include "TestSupport.h"

#include <QString>

#include <optional>
#include <ostream>

