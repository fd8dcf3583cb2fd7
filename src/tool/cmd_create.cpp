// cmd_create.cpp - `vrk create` and `vrk sfx`: the plan, every refusal before a byte is written, then the writing
#include <unistd.h>

#include "create_plan.h"
#include "create_write.h"
#include "tool.h"

int run_create(const tool_options &o, const std::string &archive, const input_request &request, bool store_only)
{
    write_plan plan = plan_create(o, archive, request, store_only);
    return write_archive(o, plan);
}

int run_sfx(const tool_options &o, const std::string &output, const input_request &request,
            const std::string &from, bool store_only, const std::string &target, const std::string &stub)
{
    write_plan plan = plan_sfx(o, output, request, from, store_only, target, stub);
    int status = write_archive(o, plan);
    if (plan.source >= 0)
        close(plan.source);
    return status;
}
