"""A saved mail whose HTML body is one long table (14,000 rows make 1.9 MB), as a report generator
sends it, written by Python's email package."""
import email.message


def table_mail(n=14_000):
    rows = "".join(f'<tr><td class="nr">P{i:05d}</td><td>{32500000 + i * 0.731:.3f}</td><td>{5700000 + i * 0.419:.3f}</td>'
                   f'<td>{100 + (i % 97) * 0.113:.3f}</td><td style="color:#2a6">geprüft</td></tr>\n' for i in range(1, n + 1))
    m = email.message.EmailMessage()
    m["From"] = "Messdienst <messdienst@example.org>"
    m["To"] = "Büro <buero@example.org>"
    m["Subject"] = "Punktliste Kirchplatz"
    m["Date"] = "Wed, 16 Dec 2026 07:15:00 +0100"
    m.set_content("Punktliste im Anhang der HTML-Fassung.")
    m.add_alternative('<html><head><style>td{padding:2px 6px}</style></head><body><p>Guten Morgen, die Punktliste:</p>'
                      '<table border="1" cellspacing="0"><thead><tr><th>Punkt</th><th>Rechts</th><th>Hoch</th><th>Höhe</th><th>Status</th></tr></thead>'
                      f'<tbody>{rows}</tbody></table><p>Viele Grüße</p></body></html>', subtype="html")
    return bytes(m)
