// The kernel binding: everything the kernel's data-structure library offers.
#pragma once

#include "tavi_api.h"
#include "tavi_debug.h"
#include "tavi_entity.h"
#include "tavi_errors.h"
#include "tavi_export.h"
#include "tavi_file_threads.h"
#include "tavi_list.h"
#include "tavi_memory.h"
#include "tavi_methods.h"
#include "tavi_model.h"
#include "tavi_registry.h"
#include "tavi_savefile.h"
