#include "midi_processor.h"
