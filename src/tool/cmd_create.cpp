// cmd_create.cpp - `vrk create` and `vrk sfx`: the plan, every refusal before a byte is written, then the writing
#include <unistd.h>

#include "create_plan.h"
#include "create_write.h"
#include "tool.h"

int run_create(const tool_options &o, const std::string &archive, const input_request &request, const pack_options &pack)
{
    write_plan plan = plan_create(o, archive, request, pack);
    return write_archive(o, plan);
}

int run_sfx(const tool_options &o, const std::string &output, const input_request &request,
            const std::string &from, const pack_options &pack, const std::string &target, const std::string &stub)
{
    write_plan plan = plan_sfx(o, output, request, from, pack, target, stub);
    int status = write_archive(o, plan);
    if (plan.source >= 0)
        close(plan.source);
    return status;
}
