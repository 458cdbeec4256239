#pragma once

#include "server/storage/SqlParam.h"

#include <string_view>
#include <vector>

namespace inkslate::server {

// A statement with its values, for running several together. Views must outlive the run.
struct SqlStatement {
    std::string_view sql;
    std::vector<SqlParam> params;
};

}  // namespace inkslate::server
