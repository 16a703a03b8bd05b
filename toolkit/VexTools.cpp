#include "toolkit/VexTools.h"
