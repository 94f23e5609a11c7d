#include "decode/work_area.h"

DecoderWorkArea decoderWorkArea;
