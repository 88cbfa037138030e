#!/bin/sh
# Stand-in of the maker's updater program. It runs in its work folder, records its
# arguments (one "<arg>" line a start) in Gup.args, and for the match client's download
# (Gup.xml names version QZ) "installs" the client: Kestlobby.exe, a program that records
# its own arguments in Kestlobby.args, and the log file the client writes when it runs.
for a in "$@"; do printf '<%s>' "$a"; done >> Gup.args
echo >> Gup.args
if grep -q '<Version>QZ</Version>' Gup.xml 2>/dev/null; then
  cat > Kestlobby.exe <<'PROGRAM'
#!/bin/sh
for a in "$@"; do printf '<%s>' "$a"; done >> Kestlobby.args
echo >> Kestlobby.args
PROGRAM
  chmod +x Kestlobby.exe
  echo "installed" > tvx_QZMatch.log
fi
