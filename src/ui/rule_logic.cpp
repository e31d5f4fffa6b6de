#include "ui/rule_logic.h"
