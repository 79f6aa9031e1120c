# Completion helper for fish, run as `fish -i -c <this>` so that the user's configuration
# is read as for an interactive shell, with no terminal. It answers requests on its
# standard input, one a line, and never touches the user's shell.
#
# A request is fields split by single spaces, each "=" and then percent-encoded:
#   <id> c <directory> <line up to the cursor> <line before the word> <probe folder>
#   <id> t <directory> <word>
# An answer is NUL-terminated records: "\1<id>", then one per candidate ("text<TAB>
# description", as `complete --do-complete` gives them; for t: the word's type), then "\2".
# A record "\3f" stands for the files and folders the word begins: the app lists those.
#
# Listing a folder of thousands of names takes fish longer than the app. For a word in
# such a folder the app names a probe folder, holding a file "p" and an empty folder
# "empty": where fish completes the probe's file, it would list files for the word, and
# only the rest is asked of it, from the empty folder.

# Never the user's history: this shell runs no command of theirs.
set -g fish_history ''

function __sorrel_decode
    string unescape --style=url -- (string sub -s 2 -- $argv[1])
end

while read -l __req
    set -l f (string split ' ' -- $__req)
    builtin cd (__sorrel_decode $f[3]) 2>/dev/null; or builtin cd /
    switch $f[2]
        case t
            set -l word (__sorrel_decode $f[4])
            set -l kind (type -t -- $word 2>/dev/null)
            printf '\1%s\0%s\0\2\0' $f[1] "$kind[1]"
        case c
            set -l line (__sorrel_decode $f[4])
            set -l probe (__sorrel_decode $f[6])
            set -l files
            if test -n "$probe"
                set -l before (__sorrel_decode $f[5])
                set -l probed (complete --do-complete="$before$probe/p" 2>/dev/null)
                if contains -- $probe/p (string split -f1 \t -- $probed)
                    set files 1
                    builtin cd $probe/empty
                end
            end
            set -l found (complete --do-complete=$line 2>/dev/null)
            printf '\1%s\0' $f[1]
            test (count $found) -gt 0; and printf '%s\0' $found
            test -n "$files"; and printf '\3f\0'
            printf '\2\0'
    end
end
