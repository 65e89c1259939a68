# gdb settings for debugging on boardsim: gdb-multiarch -x sim/cli/boardsim.gdb IMAGE.elf
#
# gdb keeps the registers it read at the last stop and asks for them again
# only after the next one; a monitor command (monitor reset above all)
# changes them without a stop, so they are read again after each.
define hookpost-monitor
  maintenance flush register-cache
end
