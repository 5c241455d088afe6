#include "ModelVersion.h"
