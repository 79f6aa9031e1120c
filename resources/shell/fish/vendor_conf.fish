# Shell integration for a fish started inside the terminal's shell (nested, through exec,
# through su into the same user): fish finds this file through XDG_DATA_DIRS. The marks
# are set up at the first prompt, once the user's configuration has run, as --init-command
# does for the terminal's own fish.
if status is-interactive; and not set -q __sorrel_installed; and set -q SORREL_NEST_FILE[1]
    function __sorrel_nest --on-event fish_prompt
        functions -e __sorrel_nest
        set -q __sorrel_installed; and return
        set -l dir (string replace -r '/[^/]*$' '' -- $SORREL_NEST_FILE)
        source $dir/fish/sorrel.fish
        # Already at this first prompt: its directory is due now.
        functions -q __sorrel_directory; and __sorrel_directory
    end
end
