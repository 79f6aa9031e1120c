# Shell integration for a bash started inside the terminal's shell (nested, through exec,
# through su into the same user): PROMPT_COMMAND, as imported from the environment,
# sources this at the first prompt, once the user's start-up files have run.
#
# The nonce comes from the terminal instance's own file, owner-only in a private
# directory; only its path is in the environment. It stays for the next shell.
#
# A bash started with --norc asked for a shell without start-up files: it stays bare (as
# far as /proc tells).
unset __sorrel_nonce
__sorrel_args=()
{ mapfile -t -d '' __sorrel_args </proc/$$/cmdline; } 2>/dev/null
if [[ " ${__sorrel_args[*]} " != *" --norc "* ]]; then
    { IFS= read -r __sorrel_nonce <"$SORREL_NEST_FILE"; } 2>/dev/null
fi
unset __sorrel_args
__sorrel_nonce=${__sorrel_nonce-}
. "${SORREL_NEST_FILE%/*}/bash/marks.bash"
# Already at this first prompt: its marks are due now.
__sorrel_prompt
